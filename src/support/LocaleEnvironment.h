// The user's locale as the environment names it: the entries of LANGUAGE (a colon list), else
// the messages locale (LC_ALL, else LC_MESSAGES, else LANG). The C locales name none.
//
//   LocaleEnvironment::entries();   // {"nl_NL", "en"} under LANGUAGE=nl_NL.UTF-8:en
//
// Read afresh on every call; safe on any thread that does not change the environment meanwhile.
#pragma once

#include <string>
#include <vector>

namespace telvane::LocaleEnvironment {

// The locale names, most preferred first, without their encoding and modifier
// ("nl_NL.UTF-8@euro" gives "nl_NL"). Empty when the environment names no locale.
std::vector<std::string> entries();
// The same from given values of LANGUAGE and of the messages locale (null for unset).
std::vector<std::string> entriesFrom(const char* language, const char* messagesLocale);

}  // namespace telvane::LocaleEnvironment
