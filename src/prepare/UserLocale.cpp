// Preferred languages and language display names from the environment and ICU.
#include "prepare/UserLocale.h"

#include "subtitles/Language.h"

#include <cstdlib>
#include <string_view>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

namespace telvane {

namespace {

const char* nonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// "nl_NL.UTF-8@euro" -> "nl_NL"; the C locales have no language.
std::string localeName(std::string_view entry)
{
    entry = entry.substr(0, entry.find_first_of(".@"));
    if (entry == "C" || entry == "POSIX")
        return {};
    return std::string(entry);
}

std::vector<std::string> entries(const char* language, const char* messagesLocale)
{
    std::vector<std::string> list;
    if (language) {
        std::string_view rest = language;
        while (true) {
            size_t colon = rest.find(':');
            if (std::string name = localeName(rest.substr(0, colon)); !name.empty())
                list.push_back(name);
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (list.empty() && messagesLocale) {
        if (std::string name = localeName(messagesLocale); !name.empty())
            list.push_back(name);
    }
    return list;
}

}  // namespace

const char* UserLocale::messagesLocale()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = nonEmptyEnv(name))
            return value;
    return nullptr;
}

std::string UserLocale::displayLocaleFrom(const char* language, const char* messagesLocale)
{
    auto list = entries(language, messagesLocale);
    // The C locale writes English.
    return list.empty() ? "en_US" : list.front();
}

UserLocale UserLocale::current()
{
    const char* language = nonEmptyEnv("LANGUAGE");
    const char* messages = messagesLocale();
    return UserLocale{Language::preferred(), displayLocaleFrom(language, messages)};
}

std::optional<std::string> UserLocale::displayName(const std::string& code) const
{
    if (code.empty())
        return std::nullopt;
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_getDisplayLanguage(code.c_str(), displayLocale.c_str(), buffer, 256, &status);
    // ICU answers a code it cannot name with the code itself and this warning.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0 || length > 256)
        return std::nullopt;
    std::string name;
    icu::UnicodeString(buffer, length).toUTF8String(name);
    if (name == code)
        return std::nullopt;
    return name;
}

}  // namespace telvane
