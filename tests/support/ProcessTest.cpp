// The child-process runner's own options: working folder, environment, lines of both streams,
// and a child that dies with the process that started it.
#include "common/TestSupport.h"

#include "support/Process.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace telvane {
namespace {

namespace fs = std::filesystem;

// Starts real programs through Process::run and checks what comes back: the exit code or signal,
// the lines of each stream, and a start failure as an exception. The last test runs a helper that
// prints two process ids, its own and its child's. It kills the helper from inside the output
// callback, then polls with endsWithin() to see that the child went too.
TEST(Process, RunsInTheGivenFolderWithTheGivenEnvironmentAndSplitsBothStreams)
{
    test::TempDir dir;
    Process::Options options{"/bin/sh", {"-c", "pwd; echo \"$GREETING\"; printf 'e1\\ne2' >&2; exit 4"}};
    options.workingFolder = dir.path();
    options.environment = std::vector<std::string>{"GREETING=hallo wereld"};
    std::vector<std::string> outLines, errLines;
    options.onOutputLine = [&](const std::string& line) { outLines.push_back(line); };
    options.onErrorLine = [&](const std::string& line) { errLines.push_back(line); };

    Process::Result result = Process::run(options);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.signal, std::nullopt);
    EXPECT_FALSE(result.succeeded());
    // canonical() resolves symbolic links in the temporary path, because pwd may print the
    // resolved form.
    EXPECT_EQ(outLines, (std::vector<std::string>{fs::canonical(dir.path()).string(), "hallo wereld"}));
    EXPECT_EQ(errLines, (std::vector<std::string>{"e1", "e2"}));
    // The last line has no newline at its end, yet it reaches the callback, and the collected text
    // gains none either.
    EXPECT_EQ(result.error, "e1\ne2");
}

TEST(Process, AWorkingFolderThatCannotBeEnteredIsAStartError)
{
    test::TempDir dir;
    Process::Options options{"/bin/true", {}};
    options.workingFolder = dir / "gone";
    try {
        Process::run(options);
        FAIL() << "expected a start error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        // The message has to name the folder, or the error would read as if /bin/true were
        // missing.
        EXPECT_NE(std::string(error.what()).find((dir / "gone").string()), std::string::npos) << error.what();
    }
}

TEST(Process, SignalsAreNamed)
{
    EXPECT_EQ(Process::signalText(SIGSEGV), "SIGSEGV (Segmentation fault)");
    EXPECT_EQ(Process::signalText(SIGKILL), "SIGKILL (Killed)");
}

// True once `pid` is gone or a zombie nobody reaped yet; waits at most `budget`.
bool endsWithin(pid_t pid, std::chrono::seconds budget)
{
    auto until = std::chrono::steady_clock::now() + budget;
    do {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The program name stands in parentheses and may contain spaces or parentheses itself, so
        // the state is looked up after the last one: "812 (sleep) Z 1" has ") Z " there.
        size_t close = text.rfind(')');
        if (!stat || close == std::string::npos || text.compare(close, 4, ") Z ") == 0)
            return true;
        // The check comes before the sleep and the deadline, so even a budget of zero gets one
        // look.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

TEST(Process, AChildDiesWithTheProcessThatStartedItFromAWorkerThread)
{
    pid_t grandchild = 0;
    Process::Options options{TELVANE_CHILD_SPAWNER, {}};
    options.onOutputLine = [&](const std::string& line) {
        int spawner = 0, child = 0;
        // Killing the helper here, while run() is still reading its output, means it cannot tidy
        // up after itself.
        if (std::sscanf(line.c_str(), "%d %d", &spawner, &child) == 2) {
            grandchild = child;
            ::kill(spawner, SIGKILL);
        }
    };
    Process::Result result = Process::run(options);
    EXPECT_EQ(result.signal, SIGKILL);
    ASSERT_GT(grandchild, 0);
    // Its `sleep 60` would otherwise live on for a minute.
    bool ended = endsWithin(grandchild, std::chrono::seconds(10));
    // Clean up before the expectation, so a failing run leaves no stray process behind.
    if (!ended)
        ::kill(grandchild, SIGKILL);
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace telvane
