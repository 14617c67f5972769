// Preferred languages and language display names from the environment and ICU.
#include "prepare/UserLocale.h"

#include "subtitles/Language.h"
#include "support/LocaleEnvironment.h"

#include <unicode/uloc.h>
#include <unicode/unistr.h>

namespace telvane {

std::string UserLocale::displayLocaleFrom(const char* language, const char* messagesLocale)
{
    auto list = LocaleEnvironment::entriesFrom(language, messagesLocale);
    // The C locale writes English.
    return list.empty() ? "en_US" : list.front();
}

UserLocale UserLocale::current()
{
    auto list = LocaleEnvironment::entries();
    return UserLocale{Language::preferred(), list.empty() ? "en_US" : list.front()};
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
