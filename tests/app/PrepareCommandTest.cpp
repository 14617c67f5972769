// `telvane prepare`: the path on standard output, messages and exit codes, Ctrl-C, and a run
// that was killed outright.
#include "common/MediaFixtures.h"
#include "common/TestSupport.h"

#include "CommandRun.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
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

// Starts `telvane prepare` in the background and sends `signal` once its part file exists and
// its ffmpeg runs (the part file is made just before ffmpeg starts).
// Answers with the exit code and the process id of its ffmpeg.
struct Signalled {
    int code = -1;
    pid_t ffmpeg = 0;
};
Signalled prepareAndSignal(const fs::path& folder, const std::string& name, int signal)
{
    std::string script = "cd \"$1\" || exit 1; \"$2\" prepare --force-transcode \"$3\" >out.txt 2>err.txt & pid=$!; "
                         "i=0; child=; while [ $i -lt 600 ]; do "
                         "if ls \"${3%.*}\".mp4.*.part >/dev/null 2>&1; then child=$(pgrep -P $pid -x ffmpeg) && break; fi; "
                         "sleep 0.05; i=$((i+1)); done; "
                         "kill -" + std::to_string(signal) + " $pid; wait $pid; echo $? $child";
    Tools::Output out = Tools::run("/bin/sh", {"-c", script, "sh", folder.string(), TELVANE_BINARY, name});
    Signalled result;
    std::sscanf(out.stdout.c_str(), "%d %d", &result.code, &result.ffmpeg);
    return result;
}

// True once `pid` is gone or a zombie nobody reaped yet; waits at most `budget`.
bool endsWithin(pid_t pid, std::chrono::seconds budget)
{
    auto until = std::chrono::steady_clock::now() + budget;
    do {
        std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 4, ") Z ") == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

test::MovieSpec longMovie()
{
    test::MovieSpec spec;
    spec.duration = 30;
    spec.video->width = 1280;
    spec.video->height = 720;
    return spec;
}

TEST_F(PrepareCommand, SignalsCancelCleanlyAndExitWith128PlusTheirNumber)
{
    struct Case {
        int signal;
        int code;
    };
    place(longMovie(), "Long.mkv");
    for (const Case& c : {Case{SIGINT, 130}, Case{SIGHUP, 129}, Case{SIGTERM, 143}}) {
        Signalled run = prepareAndSignal(dir.path(), "Long.mkv", c.signal);
        EXPECT_EQ(run.code, c.code) << strsignal(c.signal) << ": " << test::readFile(dir / "err.txt");
        EXPECT_NE(test::readFile(dir / "err.txt").find("Cancelled.\n"), std::string::npos) << strsignal(c.signal);
        EXPECT_GT(run.ffmpeg, 0);
        EXPECT_TRUE(endsWithin(run.ffmpeg, std::chrono::seconds(10))) << strsignal(c.signal);
        EXPECT_FALSE(hasPartFile()) << strsignal(c.signal);
        EXPECT_FALSE(fs::exists(dir / "Long.mp4"));
    }
}

TEST_F(PrepareCommand, ARunAfterAKilledOneLeavesNoPartFile)
{
    place(longMovie(), "Long.mkv");
    Signalled killed = prepareAndSignal(dir.path(), "Long.mkv", SIGKILL);
    EXPECT_EQ(killed.code, 137);
    // Its ffmpeg dies with it instead of encoding on for as long as the movie takes.
    ASSERT_GT(killed.ffmpeg, 0);
    bool ended = endsWithin(killed.ffmpeg, std::chrono::seconds(10));
    if (!ended)
        ::kill(killed.ffmpeg, SIGKILL);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(hasPartFile()) << "a killed run cannot clean up";

    fs::copy_file(test::MediaFixtures::movie(test::MovieSpec{}), dir / "Long.mkv", fs::copy_options::overwrite_existing);
    Tools::Output again = test::runTelvane({"prepare", "Long.mkv"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.stderr;
    EXPECT_FALSE(hasPartFile());
    EXPECT_TRUE(fs::exists(dir / "Long.mp4"));
    EXPECT_TRUE(fs::exists(dir / "Long.mkv"));
}

}  // namespace
}  // namespace telvane
