// The shared text helpers that protocol code leans on: six decimals whatever the locale, and UUIDs.
#include "support/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <regex>

namespace telvane {
namespace {

TEST(Text, SixDecimalsWhateverTheLocale)
{
    const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(Text::sixDecimals(1), "1.000000");
    EXPECT_EQ(Text::sixDecimals(30.5), "30.500000");
    EXPECT_EQ(Text::sixDecimals(-0.25), "-0.250000");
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

}  // namespace
}  // namespace telvane
