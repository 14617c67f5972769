// The user's languages as the plan needs them: the preferred languages, most preferred first,
// and the locale in which language names are written.
//
//   UserLocale locale = UserLocale::current();   // from LANGUAGE, LC_ALL, LC_MESSAGES, LANG
//   locale.displayName("nld")                    // "Dutch" in en_US, "Nederlands" in nl_NL
//
// Read afresh on every call to current(); values are plain and thread-safe to share.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace telvane {

struct UserLocale {
    std::vector<std::string> preferredLanguages;  // Language::preferred()
    std::string displayLocale = "en_US";          // an ICU locale id

    // The name of a three-letter language code in `displayLocale`; absent when ICU has none.
    std::optional<std::string> displayName(const std::string& code) const;

    static UserLocale current();

    // The locale names are written in, from the environment: the first entry of LANGUAGE (a
    // colon list), else the messages locale (LC_ALL, else LC_MESSAGES, else LANG).
    static std::string displayLocaleFrom(const char* language, const char* messagesLocale);
};

}  // namespace telvane
