// Reading LANGUAGE and the messages locale from the environment.
#include "support/LocaleEnvironment.h"

#include "support/Text.h"

#include <cstdlib>
#include <string_view>

namespace telvane::LocaleEnvironment {

namespace {

const char* nonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// "nl_NL.UTF-8@euro" -> "nl_NL"; the C locales (also "C.UTF-8") have no language.
std::string localeName(std::string_view entry)
{
    entry = entry.substr(0, entry.find_first_of(".@"));
    if (entry == "C" || entry == "POSIX")
        return {};
    return std::string(entry);
}

}  // namespace

std::vector<std::string> entriesFrom(const char* language, const char* messagesLocale)
{
    std::vector<std::string> list;
    if (language) {
        for (std::string_view entry : Text::split(language, ":"))
            if (std::string name = localeName(entry); !name.empty())
                list.push_back(std::move(name));
    }
    // A list that names nothing falls back to the messages locale.
    if (list.empty() && messagesLocale) {
        if (std::string name = localeName(messagesLocale); !name.empty())
            list.push_back(std::move(name));
    }
    return list;
}

std::vector<std::string> entries()
{
    const char* messages = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if ((messages = nonEmptyEnv(name)))
            break;
    return entriesFrom(nonEmptyEnv("LANGUAGE"), messages);
}

}  // namespace telvane::LocaleEnvironment
