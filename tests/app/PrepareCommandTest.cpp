// `telvane prepare`: the path on standard output, messages and exit codes, Ctrl-C, and a run
// that was killed outright.
#include "common/MediaFixtures.h"
#include "common/TestSupport.h"

#include "CommandRun.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace telvane {
namespace {

namespace fs = std::filesystem;

class PrepareCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::MediaFixtures::available())
            GTEST_SKIP() << "needs ffmpeg";
    }
    fs::path place(const test::MovieSpec& spec, const std::string& name)
    {
        fs::copy_file(test::MediaFixtures::movie(spec), dir / name);
        return dir / name;
    }
    bool hasPartFile() const
    {
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().extension() == ".part")
                return true;
        return false;
    }
    test::TempDir dir;
};

TEST_F(PrepareCommand, PrintsThePlayableFileAndItsProgress)
{
    place(test::MovieSpec{}, "Film.mkv");
    Tools::Output out = test::runTelvane({"prepare", "Film.mkv"}, dir.path());
    ASSERT_EQ(out.status, 0) << out.stderr;
    EXPECT_EQ(out.stdout, (dir / "Film.mp4").string() + "\n");
    // Not a terminal: plain lines, the first stage first.
    EXPECT_EQ(out.stderr.rfind("Looking at the file…\n", 0), 0u) << out.stderr;
    EXPECT_EQ(out.stderr.find('\r'), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "Film.mp4"));
}

TEST_F(PrepareCommand, AnErrorPrintsTheUsersMessageAndFails)
{
    dir.write("notes.mkv", "not a movie");
    Tools::Output out = test::runTelvane({"prepare", "notes.mkv"}, dir.path());
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(out.stdout.empty());
    EXPECT_NE(out.stderr.find("telvane: "), std::string::npos) << out.stderr;
}

// Starts `telvane prepare` in the background and sends `signal` once the part file exists.
Tools::Output prepareAndSignal(const fs::path& folder, const std::string& name, int signal)
{
    std::string script = "cd \"$1\" || exit 1; \"$2\" prepare --force-transcode \"$3\" >out.txt 2>err.txt & pid=$!; "
                         "i=0; while [ ! -e \"${3%.*}.mp4.part\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
                         "kill -" + std::to_string(signal) + " $pid; wait $pid; echo $?";
    return Tools::run("/bin/sh", {"-c", script, "sh", folder.string(), TELVANE_BINARY, name});
}

test::MovieSpec longMovie()
{
    test::MovieSpec spec;
    spec.duration = 30;
    spec.video->width = 1280;
    spec.video->height = 720;
    return spec;
}

TEST_F(PrepareCommand, CtrlCCancelsCleanly)
{
    place(longMovie(), "Long.mkv");
    Tools::Output out = prepareAndSignal(dir.path(), "Long.mkv", SIGINT);
    EXPECT_EQ(out.stdout, "130\n") << test::readFile(dir / "err.txt");
    EXPECT_FALSE(hasPartFile());
    EXPECT_FALSE(fs::exists(dir / "Long.mp4"));
}

TEST_F(PrepareCommand, ARunAfterAKilledOneLeavesNoPartFile)
{
    place(longMovie(), "Long.mkv");
    Tools::Output killed = prepareAndSignal(dir.path(), "Long.mkv", SIGKILL);
    EXPECT_EQ(killed.stdout, "137\n");
    // The killed run's ffmpeg lives on in its own process group; end it as a user would.
    Tools::run("/bin/sh", {"-c", "pkill -KILL -f -- \"$1\" || true", "sh", (dir / "Long.mp4.part").string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    fs::copy_file(test::MediaFixtures::movie(test::MovieSpec{}), dir / "Long.mkv", fs::copy_options::overwrite_existing);
    Tools::Output again = test::runTelvane({"prepare", "Long.mkv"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.stderr;
    EXPECT_FALSE(hasPartFile());
    EXPECT_TRUE(fs::exists(dir / "Long.mp4"));
    EXPECT_TRUE(fs::exists(dir / "Long.mkv"));
}

}  // namespace
}  // namespace telvane
