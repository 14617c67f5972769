// The user's preferred languages and language display names.
#include "prepare/UserLocale.h"

#include <gtest/gtest.h>

namespace telvane {
namespace {

using Codes = std::vector<std::string>;

TEST(UserLocale, DisplayLocaleFromTheEnvironment)
{
    struct Case {
        const char* language;  // LANGUAGE
        const char* messages;  // the messages locale
        const char* displayLocale;
    };
    // The first LANGUAGE entry wins over the messages locale, and encoding and modifier are cut
    // off: "de_DE.UTF-8@euro" gives "de_DE". An empty LANGUAGE or a "C" in it falls through to the
    // messages locale; with nothing usable there either, the answer is en_US.
    const Case cases[] = {
        {nullptr, "nl_NL.UTF-8", "nl_NL"},
        {"nl:de:en", "nl_NL.UTF-8", "nl"},
        {"fr_FR:de", "nl_NL.UTF-8", "fr_FR"},
        {"pt_BR:pt:en", "pt_BR.UTF-8", "pt_BR"},
        {nullptr, "de_DE.UTF-8@euro", "de_DE"},
        {nullptr, "C", "en_US"},
        {nullptr, "C.UTF-8", "en_US"},
        {nullptr, "POSIX", "en_US"},
        {nullptr, nullptr, "en_US"},
        {"", "en_GB.UTF-8", "en_GB"},
        {"C", "sv_SE.UTF-8", "sv_SE"},
        {"no:tl:xx:ger", nullptr, "no"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UserLocale::displayLocaleFrom(c.language, c.messages), c.displayLocale)
            << (c.language ? c.language : "-") << " " << (c.messages ? c.messages : "-");
    }
}

TEST(UserLocale, DisplayNamesFromIcu)
{
    struct Case {
        const char* code;
        const char* locale;
        std::optional<std::string> name;
    };
    // A code without a known name gives no value, so the caller never gets the bare code back as
    // if it were a name. ISO 639-2 keeps qaa for private use.
    const Case cases[] = {
        {"eng", "en_US", "English"},
        {"nld", "nl_NL", "Nederlands"},
        {"nld", "en_US", "Dutch"},
        {"eng", "nl_NL", "Engels"},
        {"fra", "de_DE", "Französisch"},
        {"qaa", "en_US", std::nullopt},
        {"xyz", "en_US", std::nullopt},
        {"", "en_US", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ((UserLocale{{}, c.locale}.displayName(c.code)), c.name) << c.code << "@" << c.locale;
}

TEST(UserLocale, CurrentReadsTheEnvironmentAfresh)
{
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // Copied because later changes to the environment may invalidate the pointer from getenv.
        // An unset variable is kept apart from an empty one, so the restore below can unset it
        // again.
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::setenv("LC_MESSAGES", "nl_NL.UTF-8", 1);
    // LC_MESSAGES overrules LANG, then LC_ALL overrules both, and at last LANGUAGE overrules them
    // all and may name several languages in order. Each step calls current() anew, so a cached
    // answer would fail here.
    EXPECT_EQ(UserLocale::current().preferredLanguages, Codes{"nld"});
    EXPECT_EQ(UserLocale::current().displayName("nld"), "Nederlands");
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(UserLocale::current().preferredLanguages, Codes{"deu"});
    ::setenv("LANGUAGE", "fr:en", 1);
    EXPECT_EQ(UserLocale::current().preferredLanguages, (Codes{"fra", "eng"}));
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            ::setenv(names[i], saved[i]->c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
}

}  // namespace
}  // namespace telvane
