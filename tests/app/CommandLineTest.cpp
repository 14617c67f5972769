// The telvane executable's own options and the command argument parser.
#include "common/TestSupport.h"

#include "Version.h"
#include "prepare/Tools.h"

#include <algorithm>

namespace telvane {
namespace {

// Runs the built executable as a child process and checks its exit status and its two output
// streams. Status 0 goes with an answer, 1 with a display that is absent or cannot be reached, and
// 2 with a usage error. The display cases go through /usr/bin/env, which changes the child's
// environment and leaves that of the test process alone.
TEST(CommandLine, VersionAndHelpAnswerWithoutWindows)
{
    Tools::Output version = Tools::run(TELVANE_BINARY, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.stdout, std::string("telvane ") + TELVANE_VERSION + "\n");

    Tools::Output help = Tools::run(TELVANE_BINARY, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.stdout.find("Usage:"), std::string::npos);
}

TEST(CommandLine, WithoutADisplayHelpWorksAndWindowsSaySoInOneLine)
{
    // QT_QPA_PLATFORM goes too, since a value such as offscreen would let Qt start with no display
    // at all.
    std::vector<std::string> noDisplay{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
    auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> command = noDisplay;
        command.push_back(TELVANE_BINARY);
        command.insert(command.end(), args.begin(), args.end());
        return Tools::run("/usr/bin/env", command);
    };
    Tools::Output help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.stdout.find("Usage:"), std::string::npos);

    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"Film.mkv"}}) {
        Tools::Output windows = run(args);
        EXPECT_EQ(windows.status, 1);
        EXPECT_EQ(windows.stdout, "");
        // rfind from position 0 can match only at the very start, so this tests the prefix; the
        // newline count then rules out further lines.
        EXPECT_EQ(windows.stderr.rfind("telvane: no display", 0), 0u) << windows.stderr;
        EXPECT_EQ(std::count(windows.stderr.begin(), windows.stderr.end(), '\n'), 1) << windows.stderr;
    }
    // A display that is named but cannot be reached is reported the same way.
    Tools::Output unreachable = Tools::run("/usr/bin/env", {"-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
        "DISPLAY=:4095", TELVANE_BINARY});
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_EQ(unreachable.stderr, "telvane: cannot reach the display :4095\n");
}

TEST(CommandLine, AnUnknownOptionIsAUsageError)
{
    Tools::Output out = Tools::run(TELVANE_BINARY, {"--frobnicate"});
    EXPECT_EQ(out.status, 2);
    EXPECT_NE(out.stderr.find("unknown option --frobnicate"), std::string::npos);
}

}  // namespace
}  // namespace telvane
