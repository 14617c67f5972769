// The streaming UTF-8 check, Windows-1252 decoding and the opening read of subtitle files.
#include "subtitles/SubtitleText.h"

#include "common/TestSupport.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace telvane {
namespace {

using SubtitleText::Utf8Check;

// Splits `bytes` into pieces of at most `piece` bytes, the last possibly shorter, and asks for the
// verdict after all are fed. Empty text feeds nothing, so a fresh check must already be valid.
// `piece` must not be zero, or the loop would not advance.
bool checkInPieces(std::string_view bytes, std::size_t piece)
{
    Utf8Check check;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        check.feed(bytes.substr(at, piece));
    return check.valid();
}

TEST(SubtitleText, Utf8CheckIsStrict)
{
    const std::vector<std::pair<std::string, bool>> cases{
        {"plain ASCII text, longer than eight bytes", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"\xc0\xaf", false},              // overlong
        {"\xe0\x80\xaf", false},          // overlong
        {"\xed\xa0\x80", false},          // a surrogate
        {"\xf4\x90\x80\x80", false},      // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xe2\x82", false},              // cut short
        {"\x80", false},                  // a lone continuation byte
        {"abcdefgh\xff", false},
        {"", true},
    };
    for (const auto& [bytes, valid] : cases)
        for (std::size_t piece : {1, 2, 3, 7, 64})
            EXPECT_EQ(checkInPieces(bytes, piece), valid) << bytes << " in pieces of " << piece;
}

TEST(SubtitleText, Utf8CheckAgreesWithTheWholeTextCheck)
{
    // The fixed seed makes a failing round repeatable. Neighbouring fragments can join into
    // something new: "\xc3" followed by "\x80" is a valid "À", although each alone is invalid.
    std::mt19937 random(7);
    const std::string alphabet[] = {"a", "Z ", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x80", "\xc3", "\xed\xa0",
        "\xff", "\xe0\x80", "\xf4\x8f\xbf\xbf", "0123456789"};
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        for (int n = std::uniform_int_distribution<int>(0, 12)(random); n > 0; --n)
            bytes += alphabet[std::uniform_int_distribution<std::size_t>(0, std::size(alphabet) - 1)(random)];
        std::size_t piece = std::uniform_int_distribution<std::size_t>(1, 9)(random);
        ASSERT_EQ(checkInPieces(bytes, piece), Text::isValidUtf8(bytes)) << bytes;
    }
}

TEST(SubtitleText, Windows1252)
{
    EXPECT_EQ(SubtitleText::decodeWindows1252("\x80 \x93quoted\x94 caf\xe9 \xdf"), "€ “quoted” café ß");
    // These five bytes have no character in the code page and become the control characters of the
    // same value, so no input byte makes decoding fail.
    EXPECT_EQ(SubtitleText::decodeWindows1252("\x81\x8d\x8f\x90\x9d"), "\u0081\u008d\u008f\u0090\u009d");
}

TEST(SubtitleText, DetectionSample)
{
    std::string utf8;
    // 130,000 two-byte characters are cut to 120,000, which is 240,000 bytes.
    for (int i = 0; i < 130'000; ++i)
        utf8 += "\xc3\xa9";
    // UTF-8 text is cut to 120,000 characters; other text to 120,000 bytes, then decoded.
    EXPECT_EQ(SubtitleText::detectionSample(utf8, true).size(), 240'000u);
    // Here 120,000 bytes remain after the cut, and each 0xE9 grows to two bytes in UTF-8, giving
    // 240,000 again.
    std::string latin(130'000, '\xe9');
    EXPECT_EQ(SubtitleText::detectionSample(latin, false).size(), 240'000u);
}

TEST(SubtitleText, ReadOpening)
{
    test::TempDir dir;
    std::string text = "a" + std::string(5, 'x') + "\xc3\xa9" + "tail";
    auto file = dir.write("x.srt", text);
    EXPECT_EQ(SubtitleText::readOpening(file, 100), text);
    // Six bytes of "axxxxx" plus 0xC3 make seven; a limit of eight takes in the whole "é".
    EXPECT_EQ(SubtitleText::readOpening(file, 7), "axxxxx");  // the cut "é" is dropped
    EXPECT_EQ(SubtitleText::readOpening(file, 8), "axxxxx\xc3\xa9");
    auto ends = dir.write("y.srt", "axxxxx\xc3");
    EXPECT_EQ(SubtitleText::readOpening(ends, 7), "axxxxx\xc3");  // the file itself ends there: kept
    EXPECT_EQ(SubtitleText::readOpening(dir / "missing.srt", 7), std::nullopt);
    // A folder gives no value, just like a missing file, rather than an empty text.
    EXPECT_EQ(SubtitleText::readOpening(dir.path(), 7), std::nullopt);
}

}  // namespace
}  // namespace telvane
