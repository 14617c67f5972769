// The shared text helpers that protocol code leans on: six decimals whatever the locale, UUIDs;
// and escaping text from outside for terminals and logs (controls of every kind, broken UTF-8).
#include "support/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <regex>

namespace telvane {
namespace {

TEST(Text, SixDecimalsWhateverTheLocale)
{
    // setlocale returns null when the German locale is not installed. The checks then run under
    // the locale already in force and must hold there too. Where it is installed, its decimal
    // comma would show up in a helper that formats by locale.
    const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(Text::sixDecimals(1), "1.000000");
    EXPECT_EQ(Text::sixDecimals(30.5), "30.500000");
    EXPECT_EQ(Text::sixDecimals(-0.25), "-0.250000");
    // 1e308 has 309 digits before the point; the point and six decimals add 7, so the text is 316
    // characters long.
    EXPECT_EQ(Text::sixDecimals(1e308).size(), 309u + 7u) << "the largest values fit";
    if (old)
        std::setlocale(LC_NUMERIC, "C");
}

TEST(Text, RandomUuidsAreVersion4AndFresh)
{
    std::string a = Text::randomUuid(), b = Text::randomUuid();
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << a;
    EXPECT_NE(a, b);
}

TEST(TextPrintable, Table)
{
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    // Some literals are split because a hex escape swallows every hex digit after it: "\x9b2J"
    // would read 9b2 as one number. The NUL case passes its length, as a plain C string would end
    // at the NUL. Doubling the backslash keeps a typed \x0a distinct from an escaped newline.
    const Case cases[] = {
        {"plain", "Living Room", "Living Room"},
        {"UTF-8 stays", "Wohnzimmer \xC3\xBC \xE2\x80\x94 \xF0\x9F\x93\xBA", "Wohnzimmer \xC3\xBC \xE2\x80\x94 \xF0\x9F\x93\xBA"},
        {"newline forging a line", "TV\n192.168.1.9:7000  AppleTV  video", "TV\\x0a192.168.1.9:7000  AppleTV  video"},
        {"carriage return", "a\rb", "a\\x0db"},
        {"tab", "a\tb", "a\\x09b"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"escape sequence", "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 CSI as UTF-8", "a\xC2\x9B" "2J", "a\\u009b2J"},
        {"C1 NEL", "a\xC2\x85", "a\\u0085"},
        {"first char after C1", "\xC2\xA0", "\xC2\xA0"},
        {"lone 8-bit CSI", "a\x9b" "2J", "a\\x9b2J"},
        {"invalid byte", "a\xFF" "b", "a\\xffb"},
        {"cut sequence", "a\xE2\x80", "a\\xe2\\x80"},
        {"cut sequence, then ASCII", "\xE2\x80" "a", "\\xe2\\x80a"},
        {"cut sequence, then another", "\xE2\xC3\xBC", "\\xe2\xC3\xBC"},
        {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
        {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"backslash", "a\\x0a", "a\\\\x0a"},
        {"empty", "", ""},
    };
    // Each case runs under its own trace, so a failure names the row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Text::printable(c.text), c.shown);
    }
}

}  // namespace
}  // namespace telvane
