// What `telvane play` makes of the lines and keys on its standard input.
#include "app/commands/PlayControls.h"

#include <gtest/gtest.h>

namespace telvane::app {
namespace {

using Command = PlayControls::Command;
using Kind = Command::Kind;

// Blank lines give no command at all, while a line that cannot be understood gives an unknown
// command carrying its text for the message. Spaces around a line and a trailing carriage return
// are ignored, but case counts. A seek needs a finite number of zero or more with nothing after
// it.
TEST(PlayControls, Lines)
{
    struct Case {
        const char* line;
        std::optional<Command> command;
    };
    const Case cases[] = {
        {"play", Command{Kind::play}},
        {"  pause\r", Command{Kind::pause}},
        {"stop", Command{Kind::stop}},
        {"seek 754.5", Command{Kind::seek, 754.5}},
        {"seek  12 ", Command{Kind::seek, 12}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"seek", Command{Kind::unknown, 0, "seek"}},
        {"seek -3", Command{Kind::unknown, 0, "seek -3"}},
        {"seek 1e999", Command{Kind::unknown, 0, "seek 1e999"}},
        {"seek nan", Command{Kind::unknown, 0, "seek nan"}},
        {"seek 10s", Command{Kind::unknown, 0, "seek 10s"}},
        {"PLAY", Command{Kind::unknown, 0, "PLAY"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlayControls::parseLine(c.line), c.command) << '"' << c.line << '"';
}

TEST(PlayControls, KeysWithEscapeSequencesSplitAcrossReads)
{
    // Space toggles, the complete right arrow skips 10 forward and q stops; the last two bytes
    // only begin a sequence and must stay in the buffer.
    std::string pending = " \x1b[Cq\x1b[";
    EXPECT_EQ(PlayControls::parseKeys(pending),
        (std::vector<Command>{{Kind::toggle}, {Kind::skip, 10}, {Kind::stop}}));
    EXPECT_EQ(pending, "\x1b[") << "the rest of the arrow is still to come";
    // The D completes the left arrow kept from the first read, giving a skip of -10; x and the up
    // arrow give nothing.
    pending += "Dx\x1b[A";
    EXPECT_EQ(PlayControls::parseKeys(pending), (std::vector<Command>{{Kind::skip, -10}}));
    EXPECT_TRUE(pending.empty()) << "other keys and sequences are dropped";
}

}  // namespace
}  // namespace telvane::app
