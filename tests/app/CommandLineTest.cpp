// The telvane executable's own options, the command argument parser, and what each command loads.
#include "common/TestSupport.h"

#include "Version.h"
#include "prepare/Tools.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace telvane {
namespace {

TEST(CommandLine, VersionAndHelpAnswerWithoutWindows)
{
    // Runs the built executable as a separate process. The comparison is exact, so any extra
    // output on stdout, even a blank line, fails the test.
    Tools::Output version = Tools::run(TELVANE_BINARY, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.stdout, std::string("telvane ") + TELVANE_VERSION + "\n");

    Tools::Output help = Tools::run(TELVANE_BINARY, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.stdout.find("Usage:"), std::string::npos);
}

TEST(CommandLine, WithoutADisplayHelpWorksAndWindowsSaySoInOneLine)
{
    // Arguments for `env`, which removes these variables before starting telvane. QT_QPA_PLATFORM
    // goes too, because a value such as "offscreen" in the test environment would let Qt start
    // without a display.
    std::vector<std::string> noDisplay{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
    // Copies the `env` options, then appends the executable and its arguments. The order matters:
    // `env` takes the first word that is neither an option nor an assignment as the command to
    // run.
    auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> command = noDisplay;
        command.push_back(TELVANE_BINARY);
        command.insert(command.end(), args.begin(), args.end());
        return Tools::run("/usr/bin/env", command);
    };
    Tools::Output help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.stdout.find("Usage:"), std::string::npos);

    // No arguments and a bare file name are the two ways of asking for a window tried here.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"Film.mkv"}}) {
        Tools::Output windows = run(args);
        EXPECT_EQ(windows.status, 1);
        EXPECT_EQ(windows.stdout, "");
        // rfind with position 0 can match only at the start, so this is a prefix test. The newline
        // count below then rules out further lines, such as the toolkit's own messages.
        EXPECT_EQ(windows.stderr.rfind("telvane: no display", 0), 0u) << windows.stderr;
        EXPECT_EQ(std::count(windows.stderr.begin(), windows.stderr.end(), '\n'), 1) << windows.stderr;
    }
    // A display that is named but cannot be reached is reported the same way.
    Tools::Output unreachable = Tools::run("/usr/bin/env", {"-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
        "DISPLAY=:4095", TELVANE_BINARY});
    // A failure to open a window exits with 1, as without a display, whereas the usage error in
    // the next test exits with 2.
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_EQ(unreachable.stderr, "telvane: cannot reach the display :4095\n");
}

TEST(CommandLine, AnUnknownOptionIsAUsageError)
{
    Tools::Output out = Tools::run(TELVANE_BINARY, {"--frobnicate"});
    EXPECT_EQ(out.status, 2);
    EXPECT_NE(out.stderr.find("unknown option --frobnicate"), std::string::npos);
}

// The shared objects the loader initialised in a run of telvane with these arguments.
std::vector<std::string> librariesLoaded(const std::vector<std::string>& arguments)
{
    // No system bus: `devices` finds no Avahi at once.
    std::vector<std::string> command{"LD_DEBUG=libs", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent", TELVANE_BINARY};
    // The assignments precede the executable, so `env` sets them for telvane. LD_DEBUG=libs makes
    // the glibc loader report its work on stderr, and a program that telvane becomes or starts
    // with the same environment reports there as well.
    command.insert(command.end(), arguments.begin(), arguments.end());
    Tools::Output out = Tools::run("/usr/bin/env", command);
    std::vector<std::string> loaded;
    std::istringstream lines(out.stderr);
    // The marker is 14 characters long, so the path starts at `at + 14`. Its file name is kept:
    // /usr/lib/libmpv.so.2 becomes libmpv.so.2. Other lines, including telvane's own errors, are
    // skipped.
    for (std::string line; std::getline(lines, line);)
        if (auto at = line.find("calling init: "); at != std::string::npos)
            loaded.push_back(std::filesystem::path(line.substr(at + 14)).filename().string());
    return loaded;
}

// Matches by prefix so that versions and module names do not matter: "libQt6" covers
// libQt6Core.so.6 and libQt6Gui.so.6 alike.
bool anyFrom(const std::vector<std::string>& libraries, std::initializer_list<std::string_view> prefixes)
{
    return std::any_of(libraries.begin(), libraries.end(), [&](const std::string& library) {
        return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) { return library.starts_with(prefix); });
    });
}

TEST(CommandLine, HeadlessCommandsLoadNeitherWindowsNorPlayerNorAirPlay)
{
    const std::initializer_list<std::string_view> desktop{"libQt6", "libmpv", "libavahi", "libsecret", "libplist", "libcurl",
        "libavcodec", "libGL", "libxcb"};
    // The /nowhere paths do not exist, and the exit status is not checked: what matters is which
    // libraries are loaded, not whether the command succeeds.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--version"},
             std::vector<std::string>{"--help"}, std::vector<std::string>{"title", "/nowhere/The.Film.2019.mkv"},
             std::vector<std::string>{"probe", "/nowhere/Film.mkv"}}) {
        std::vector<std::string> loaded = librariesLoaded(arguments);
        // Without this check, a run that produced no loader output would pass the next one for
        // lack of anything to match.
        EXPECT_FALSE(loaded.empty()) << arguments.front() << ": the loader said nothing";
        EXPECT_FALSE(anyFrom(loaded, desktop)) << arguments.front() << " loaded: " << testing::PrintToString(loaded);
    }
    // A command that needs a receiver runs in the desktop executable, which has AirPlay.
    EXPECT_TRUE(anyFrom(librariesLoaded({"devices", "--wait", "0", "--json"}), {"libavahi"}));
}

TEST(CommandLine, WithoutTheDesktopExecutableHeadlessCommandsStillWorkAndWindowsSayWhatIsMissing)
{
    // Copying the executable alone into an empty folder leaves it without telvane-desktop at its
    // side. The folder is temporary, so the real build is not touched.
    test::TempDir folder;
    std::filesystem::create_directories(folder / "bin");
    std::filesystem::copy_file(TELVANE_BINARY, folder / "bin" / "telvane");
    std::string lone = (folder / "bin" / "telvane").string();

    Tools::Output version = Tools::run(lone, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.stdout, std::string("telvane ") + TELVANE_VERSION + "\n");

    // Opening a window and listing devices both need the desktop executable. Each must fail with
    // status 1 and a single line on stderr that names it, and stdout must stay empty even when
    // --json was asked for.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
             std::vector<std::string>{"devices", "--json"}}) {
        Tools::Output out = Tools::run(lone, arguments);
        EXPECT_EQ(out.status, 1);
        EXPECT_EQ(out.stdout, "");
        EXPECT_NE(out.stderr.find("telvane: couldn't start "), std::string::npos) << out.stderr;
        EXPECT_NE(out.stderr.find("telvane-desktop"), std::string::npos) << out.stderr;
        EXPECT_EQ(std::count(out.stderr.begin(), out.stderr.end(), '\n'), 1) << out.stderr;
    }
}

}  // namespace
}  // namespace telvane
