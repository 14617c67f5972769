// Every command on what is not a movie file (nothing, a FIFO, a folder, a name in a deleted
// working folder) and with standard output that cannot be written.
#include "common/MediaFixtures.h"
#include "common/TestSupport.h"

#include "CommandRun.h"
#include "app/commands/CommandOutput.h"
#include "app/commands/ProgressDisplay.h"

#include <cmath>

#include <sys/stat.h>

namespace telvane {
namespace {

namespace fs = std::filesystem;

// Runs `telvane args...` with the working folder `folder` removed just before, and standard
// output sent to `output`.
Tools::Output runTelvaneIn(const std::vector<std::string>& args, const fs::path& folder, bool removeFolder,
    const std::string& output = "")
{
    std::string script = std::string("cd \"$1\" || exit 99; ") + (removeFolder ? "rmdir \"$1\" || exit 98; " : "") +
        "shift; exec \"$@\"" + (output.empty() ? "" : " >" + output);
    std::vector<std::string> command{"-c", script, "sh", folder.string(), TELVANE_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    return Tools::run("/bin/sh", command);
}

TEST(CommandArguments, WhatIsNotARegularFileIsAMessageAndStatusOne)
{
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "Film.mkv").c_str(), 0600), 0);  // ffprobe would wait on it for ever
    fs::create_directories(dir / "Folder.mkv");
    struct Case {
        const char* what;
        std::string argument;
        bool inDeletedFolder;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"FIFO", (dir / "Film.mkv").string(), false},
        {"folder", (dir / "Folder.mkv").string(), false},
        {"missing", (dir / "Missing.mkv").string(), false},
        {"relative in a deleted folder", "Film.mkv", true},
    };
    for (const char* command : {"probe", "plan", "prepare", "poster", "thumbnails"}) {
        for (const Case& c : cases) {
            fs::path folder = dir / "gone";
            fs::create_directories(folder);
            Tools::Output out = runTelvaneIn({command, c.argument}, c.inDeletedFolder ? folder : dir.path(), c.inDeletedFolder);
            std::string stderrText = out.stderrText();
            EXPECT_EQ(out.status, 1) << command << ", " << c.what << ": " << stderrText;
            EXPECT_EQ(out.stdout, "") << command << ", " << c.what;
            EXPECT_EQ(stderrText.rfind("telvane: ", 0), 0u) << command << ", " << c.what << ": " << stderrText;
            EXPECT_EQ(std::count(stderrText.begin(), stderrText.end(), '\n'), 1) << command << ", " << c.what << ": "
                                                                                   << stderrText;
        }
    }
}

TEST(CommandOutput, AnOutputThatCannotBeWrittenIsAFailure)
{
    if (!test::MediaFixtures::available())
        GTEST_SKIP() << "needs ffmpeg";
    test::TempDir dir;
    // H.264 in MP4, so prepare answers at once; a key frame every second for the thumbnails.
    fs::path movie = dir / "Film.mp4";
    Tools::Output made = Tools::run(*Tools::ffmpeg(), {"-v", "error", "-f", "lavfi", "-i",
        "testsrc=size=64x36:rate=4:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-g", "4", movie.string()});
    ASSERT_EQ(made.status, 0) << made.stderrText();
    const std::vector<std::vector<std::string>> commands{
        {"--help"},
        {"--version"},
        {"title", "Film.mp4"},
        {"sidecars", "--json", movie.string()},
        {"probe", movie.string()},
        {"plan", movie.string(), "--json"},
        {"prepare", movie.string()},
        {"poster", movie.string()},
        {"thumbnails", "--json", movie.string()},
    };
    for (const auto& args : commands) {
        Tools::Output out = runTelvaneIn(args, dir.path(), false, "/dev/full");
        std::string stderrText = out.stderrText();
        EXPECT_EQ(out.status, 1) << args[0] << ": " << stderrText;
        // One line says so (prepare's progress lines come before it).
        EXPECT_NE(stderrText.find("No space left on device\n"), std::string::npos) << args[0] << ": " << stderrText;
        EXPECT_EQ(stderrText.find("No space left on device\n"), stderrText.rfind("No space left on device\n")) << args[0];
    }
}

TEST(CommandOutput, HugeNumbersFromAReceiverPrintAsNumbers)
{
    // 1e308 in hundredths would be infinite, which JSON writes as null.
    EXPECT_EQ(nlohmann::json(app::hundredths(1e308)).dump(), "1e+308");
    EXPECT_DOUBLE_EQ(app::hundredths(12.346), 12.35);
    EXPECT_EQ(app::hundredths(std::nan("")), 0);
    EXPECT_EQ(app::hundredths(-INFINITY), 0);
    struct Case {
        double seconds;
        const char* text;
    };
    for (const auto& c : {Case{-5, "0:00"}, Case{65.4, "1:05"}, Case{3725, "1:02:05"}, Case{NAN, "0:00"},
             Case{1e308, "277777777:46:40"}})
        EXPECT_EQ(app::clockText(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace telvane
