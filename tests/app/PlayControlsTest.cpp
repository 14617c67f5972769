// What `telvane play` makes of the lines and keys on its standard input.
#include "app/commands/PlayControls.h"
#include "app/commands/ProgressDisplay.h"

#include <gtest/gtest.h>

#include <limits>

namespace telvane::app {
namespace {

using Command = PlayControls::Command;
using Kind = Command::Kind;

TEST(PlayControls, Lines)
{
    // A blank line gives no command at all, while a line that cannot be understood gives an
    // unknown one that carries its text for the message.
    struct Case {
        const char* line;
        std::optional<Command> command;
    };
    // Spaces and a carriage return around a command are ignored. A negative seek goes to the
    // start, but a number must be finite and fill the whole word, so 1e999, nan and 10s are
    // refused.
    const Case cases[] = {
        {"play", Command{Kind::play}},
        {"  pause\r", Command{Kind::pause}},
        {"stop", Command{Kind::stop}},
        {"seek 754.5", Command{Kind::seek, 754.5}},
        {"seek  12 ", Command{Kind::seek, 12}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"seek", Command{Kind::unknown, 0, "seek"}},
        {"seek -5", Command{Kind::seek, 0}},
        {"seek -0.5", Command{Kind::seek, 0}},
        {"seek 1e999", Command{Kind::unknown, 0, "seek 1e999"}},
        {"seek nan", Command{Kind::unknown, 0, "seek nan"}},
        {"seek 10s", Command{Kind::unknown, 0, "seek 10s"}},
        {"PLAY", Command{Kind::unknown, 0, "PLAY"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlayControls::parseLine(c.line), c.command) << '"' << c.line << '"';
}

TEST(PlayControls, LinesInAnyPiecesAndOverlongLinesDropped)
{
    // One object is fed throughout, because it holds the unfinished line between calls: "seek 1"
    // waits until "2\n" makes it seek 12.
    PlayControls::Lines lines;
    EXPECT_TRUE(lines.feed("pa").empty());
    EXPECT_EQ(lines.feed("use\nseek 1"), (std::vector<Command>{{Kind::pause}}));
    EXPECT_EQ(lines.feed("2\n\nstop\n"), (std::vector<Command>{{Kind::seek, 12}, {Kind::stop}}));

    // 20 MB without a newline, as a pipe hands it over: nothing of it is kept, and once it ends
    // it is reported by its length and the next line is a command again.
    const std::size_t size = 20 * 1024 * 1024;
    std::string chunk(256, 'x');
    std::vector<Command> got;
    for (std::size_t fed = 0; fed < size; fed += chunk.size()) {
        for (auto& command : lines.feed(chunk))
            got.push_back(command);
        // Checked after each chunk, since the limit must hold while the line is still arriving,
        // not just at its end.
        ASSERT_LE(lines.pending(), PlayControls::maxLine);
    }
    EXPECT_TRUE(got.empty());
    // The two last bytes count too: 20971520 + 2 = 20971522, without the newline.
    EXPECT_EQ(lines.feed("xx\nplay\n"),
        (std::vector<Command>{{Kind::tooLong, static_cast<double>(size + 2)}, {Kind::play}}));

    // The longest line still counts; one byte more does not.
    std::string longest = "seek 5" + std::string(PlayControls::maxLine - 6, ' ');
    // "seek 5" is six characters, so the padding brings the line to exactly maxLine; the newline
    // is not counted.
    EXPECT_EQ(lines.feed(longest + "\n"), (std::vector<Command>{{Kind::seek, 5}}));
    EXPECT_EQ(lines.feed(longest + " \n"),
        (std::vector<Command>{{Kind::tooLong, static_cast<double>(PlayControls::maxLine + 1)}}));
}

TEST(PlayControls, StatusTimesStayWithinTheMovie)
{
    struct Case {
        double seconds, limit, shown;
    };
    const double huge = 1e300;
    // A limit of 0 sets no movie length, and then 366 days is the ceiling. A huge but finite time
    // is cut to the limit, whereas infinity and NaN become 0.
    const Case cases[] = {
        {12.345, 0, 12.35},
        {-3, 90, 0},
        {huge, 90, 90},
        {95, 90, 90},
        {huge, 0, 366.0 * 24 * 3600},
        {std::numeric_limits<double>::infinity(), 90, 0},
        {std::numeric_limits<double>::quiet_NaN(), 90, 0},
        {40, huge, 40},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shownSeconds(c.seconds, c.limit), c.shown) << c.seconds << " within " << c.limit;
    EXPECT_EQ(clockText(huge), "8784:00:00");
}

TEST(PlayControls, KeysWithEscapeSequencesSplitAcrossReads)
{
    std::string pending = " \x1b[Cq\x1b[";
    // parseKeys takes what it has understood out of the string and leaves an unfinished escape
    // sequence there, so the caller must append the next read to the same string.
    EXPECT_EQ(PlayControls::parseKeys(pending),
        (std::vector<Command>{{Kind::toggle}, {Kind::skip, 10}, {Kind::stop}}));
    EXPECT_EQ(pending, "\x1b[") << "the rest of the arrow is still to come";
    // The D completes the left arrow begun in the first read. The x and the up arrow mean nothing
    // here, and they are removed so that they cannot hold up later keys.
    pending += "Dx\x1b[A";
    EXPECT_EQ(PlayControls::parseKeys(pending), (std::vector<Command>{{Kind::skip, -10}}));
    EXPECT_TRUE(pending.empty()) << "other keys and sequences are dropped";
}

}  // namespace
}  // namespace telvane::app
