// Finding tools and running children: line delivery, both streams, cancellation with a polite
// termination (and a kill for a child that will not go), launch errors, inherited state.
#include "common/TestSupport.h"

#include "prepare/Tools.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace telvane {
namespace {

namespace fs = std::filesystem;

// Puts a shell between the test and the child, so that a case can use redirections, traps and exit
// codes. The status and signal seen are those of the shell itself unless the script replaces it
// with exec.
Tools::Output sh(const std::string& script, Tools::LineHandler onLine = {}, std::stop_token stop = {},
    Tools::RunOptions options = {})
{
    return Tools::run("/bin/sh", {"-c", script}, std::move(onLine), stop, options);
}

struct LineCase {
    const char* name;
    const char* script;
    std::vector<std::string> lines;
    // The collected bytes as the child wrote them, with line ends kept and invalid UTF-8 left
    // alone, unlike the lines given to the handler.
    std::string stdoutBytes;
};

class ToolsLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ToolsLines, DeliversStandardOutputLineByLine)
{
    const LineCase& c = GetParam();
    std::vector<std::string> lines;
    Tools::Output out = sh(c.script, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(out.stdout, c.stdoutBytes);
}

// The doubled backslashes leave the escapes to the shell's printf. Octal 351 is the byte E9, which
// is not valid UTF-8 on its own: the handler gets the replacement character EF BF BD in its place,
// while the collected output keeps E9. Only a newline ends a line, and an unterminated rest is
// delivered when the output ends.
INSTANTIATE_TEST_SUITE_P(Cases, ToolsLines,
    ::testing::Values(LineCase{"nothing", "true", {}, ""},
        LineCase{"two lines", "printf 'a\\nb\\n'", {"a", "b"}, "a\nb\n"},
        LineCase{"unterminated last line", "printf 'a\\nlast'", {"a", "last"}, "a\nlast"},
        LineCase{"carriage returns stay", "printf 'a\\r\\nb\\r\\n'", {"a\r", "b\r"}, "a\r\nb\r\n"},
        LineCase{"lone carriage return ends nothing", "printf 'x\\ry\\n'", {"x\ry"}, "x\ry\n"},
        LineCase{"empty lines", "printf '\\n\\n'", {"", ""}, "\n\n"},
        LineCase{"invalid UTF-8 replaced", "printf 'caf\\351\\n'", {"caf\xEF\xBF\xBD"}, "caf\xE9\n"},
        LineCase{"stderr never splits", "printf 'out\\n'; printf 'err\\n' >&2", {"out"}, "out\n"}),
    [](const auto& instance) {  // not "info": the macro has a parameter of that name
        // Test names may hold only letters, digits and underscores, so "two lines" becomes
        // two_lines. Names must stay distinct after this replacement. The cast matters because
        // isalnum is undefined for negative char values.
        std::string name = instance.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(Tools, CollectsBothStreamsAndTheExitStatus)
{
    Tools::Output out = sh("printf 'progress=end\\n'; printf 'Error opening input\\n' >&2; exit 3");
    EXPECT_EQ(out.status, 3);
    EXPECT_EQ(out.stdout, "progress=end\n");
    EXPECT_EQ(out.stderr, "Error opening input\n");
    EXPECT_EQ(out.stderrText(), "Error opening input\n");
}

TEST(Tools, KeepsTheExitCodeApartFromTheSignal)
{
    struct Case {
        const char* script;
        int status;
        std::optional<int> signal;
    };
    // Shells report a child killed by signal n as 128 + n, so 139 looks like a segmentation fault
    // (128 + 11) and 15 like SIGTERM. Both are plain exit codes here and must leave the signal
    // empty. With $$ the shell signals itself, which gives status -1 and the signal number.
    for (const Case& c : {Case{"exit 0", 0, std::nullopt}, Case{"exit 15", 15, std::nullopt},
             Case{"exit 139", 139, std::nullopt}, Case{"kill -TERM $$", -1, SIGTERM},
             Case{"kill -SEGV $$", -1, SIGSEGV}}) {
        Tools::Output out = sh(c.script);
        EXPECT_EQ(out.status, c.status) << c.script;
        EXPECT_EQ(out.signal, c.signal) << c.script;
    }
    // The message names the tool by its file name, without the folder.
    EXPECT_EQ(Tools::endedBySignal("/usr/bin/ffprobe", SIGSEGV),
        "ffprobe was ended by signal SIGSEGV (Segmentation fault)");
}

TEST(Tools, AFullBufferOfOutputWhileTheChildFillsStandardErrorDoesNotDeadlock)
{
    // One write of exactly our read size, then more standard error than its pipe holds.
    Tools::Output out = sh("dd if=/dev/zero bs=65536 count=1 status=none; "
                           "dd if=/dev/zero bs=65536 count=4 status=none >&2; echo end");
    EXPECT_EQ(out.status, 0);
    // The zeros plus the four bytes of "end" and its newline.
    EXPECT_EQ(out.stdout.size(), 65536u + 4);
    // All 262144 bytes must arrive. The child blocks on this write until the parent drains
    // standard error, so a parent that waited for more standard output after its full read would
    // never see "end".
    EXPECT_EQ(out.stderr.size(), 4u * 65536u);
}

TEST(Tools, WithoutALineHandlerOutputIsOnlyCollected)
{
    Tools::Output out = sh("printf 'a\\nb'");
    EXPECT_EQ(out.stdout, "a\nb");
}

TEST(Tools, LargeOutputOnBothStreamsDoesNotDeadlock)
{
    size_t lines = 0;
    Tools::Output out = sh("i=0; while [ $i -lt 20000 ]; do echo \"line $i\"; echo \"err $i\" >&2; i=$((i+1)); done",
        [&](const std::string&) { ++lines; });
    EXPECT_EQ(lines, 20000u);
    // The error lines add up to 188890 bytes, well beyond what a default pipe holds, so both
    // streams have to be drained while the child runs.
    EXPECT_GT(out.stderr.size(), 100000u);
}

TEST(Tools, ArgumentsReachTheChildAsTheyAreWithoutAShell)
{
    // A shell would expand $HOME, split at the semicolon and strip the quotes. Here the whole text
    // is one argument that echo prints back, and -n keeps echo from adding a newline.
    Tools::Output out = Tools::run("/bin/echo", {"-n", "$HOME; rm -rf / 'quoted' \"x\"\nnext"});
    EXPECT_EQ(out.stdout, "$HOME; rm -rf / 'quoted' \"x\"\nnext");
}

TEST(Tools, StandardInputIsTheNullDevice)
{
    // Reading the null device ends at once, so cat prints nothing. With an inherited terminal it
    // would wait for input.
    Tools::Output out = sh("cat; echo done");
    EXPECT_EQ(out.stdout, "done\n");
}

TEST(Tools, ALaunchFailureThrowsTheSystemError)
{
    try {
        Tools::run("/nonexistent/ffmpeg", {"-version"});
        FAIL() << "expected a launch error";
    } catch (const std::system_error& error) {
        // Comparing with std::errc goes through the generic condition, and the path in the text
        // tells the reader which tool failed to start.
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find("/nonexistent/ffmpeg"), std::string::npos);
    }
}

TEST(Tools, TheChildInheritsNoDescriptorsNoBlockedSignalsAndNoIgnoredOnes)
{
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    // A blocked signal mask and ignored signals both survive exec, so the child starts with
    // neither only if the launch resets them. A blocked SIGTERM would also keep a polite
    // termination from reaching it.
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);

    // The processes of this script inherit their state from the shell, so what ls and grep see of
    // themselves is what the shell was given.
    Tools::Output out = sh("ls /proc/self/fd | sort -n | tr '\\n' ' '; grep -E '^Sig(Blk|Ign)' /proc/self/status");

    // The process state is put back before the checks, so a failing expectation cannot leave it
    // changed for later tests.
    std::signal(SIGPIPE, oldPipe);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(leaked);
    // 0, 1, 2 and the descriptor ls opens for the listing itself.
    EXPECT_EQ(out.stdout.rfind("0 1 2 3 Sig", 0), 0u) << out.stdout;
    EXPECT_NE(out.stdout.find("SigBlk:\t0000000000000000"), std::string::npos) << out.stdout;
    // Only the standard signals: glibc keeps its two internal real-time signals to itself.
    size_t ignored = out.stdout.find("SigIgn:\t");
    ASSERT_NE(ignored, std::string::npos);
    // The label and its tab take 8 characters, followed by 16 hexadecimal digits.
    unsigned long long mask = std::stoull(out.stdout.substr(ignored + 8, 16), nullptr, 16);
    // Signal n is bit n - 1, so this mask covers signals 1 to 31. SIGPIPE, number 13, would show
    // as 0x1000.
    EXPECT_EQ(mask & 0x7fffffffULL, 0u) << out.stdout;
}

// Runs `script` on a worker and cancels it once the child has said "ready".
Tools::Output runAndCancel(const std::string& script, std::vector<std::string>* lines, Tools::RunOptions options = {})
{
    std::stop_source stop;
    // Set on the worker and polled by the test thread, hence atomic. Waiting for it ensures the
    // script has set its trap before the stop request comes, so each script must print "ready"
    // after its trap.
    std::atomic<bool> ready{false};
    Tools::Output out;
    std::thread worker([&] {
        out = sh(script, [&](const std::string& line) {
            lines->push_back(line);
            if (line == "ready")
                ready = true;
        }, stop.get_token(), options);
    });
    while (!ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
    // The worker writes out, so it may be read only after the join.
    worker.join();
    return out;
}

TEST(Tools, CancellingTerminatesTheChildAndStillReturnsItsOutput)
{
    std::vector<std::string> lines;
    // With exec the sleep takes the place of the shell, so it is the child itself that SIGTERM
    // ends.
    Tools::Output out = runAndCancel("echo ready; exec sleep 30", &lines);
    EXPECT_EQ(out.signal, SIGTERM);
    EXPECT_EQ(out.status, -1);
    EXPECT_EQ(lines, std::vector<std::string>{"ready"});
}

TEST(Tools, AChildThatTrapsTerminationFinishesItsWorkAndReportsItsStatus)
{
    std::vector<std::string> lines;
    // The shell runs its trap only after the current command returns, so the loop sleeps in short
    // steps. Lines printed after the stop request must still reach the handler, and the child's
    // own exit code counts, not the signal it was sent.
    Tools::Output out = runAndCancel(
        "trap 'echo finishing; sleep 0.2; echo done; exit 255' TERM; echo ready; while :; do sleep 0.05; done", &lines);
    EXPECT_EQ(out.status, 255);
    EXPECT_EQ(lines, (std::vector<std::string>{"ready", "finishing", "done"}));
}

TEST(Tools, AChildThatIgnoresTerminationIsKilledAfterTheGracePeriod)
{
    std::vector<std::string> lines;
    Tools::RunOptions quick;
    // A short grace period keeps the test quick. The script ignores SIGTERM altogether, so only
    // SIGKILL, which cannot be ignored, ends it.
    quick.killAfter = 0.3;
    Tools::Output out = runAndCancel("trap '' TERM; echo ready; while :; do sleep 0.05; done", &lines, quick);
    EXPECT_EQ(out.signal, SIGKILL);
}

TEST(Tools, ADescendantHoldingThePipesDoesNotHoldUpTheRun)
{
    // The shell exits at once; its background child keeps stdout open for 30 s.
    Tools::Output out = sh("echo started; sleep 30 & exit 0");
    // The run has to end with the child's exit and not with the end of the pipe, which the
    // background sleep still holds open.
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.stdout, "started\n");
}

TEST(Tools, SearchFoldersSkipEmptyPathEntriesAndKeepDuplicates)
{
    using Dirs = std::vector<fs::path>;
    EXPECT_EQ(Tools::searchDirs(nullptr), (Dirs{"/usr/local/bin", "/usr/bin"}));
    // The fixed folders come first, then those of the path in order. By tradition an empty entry
    // means the current folder, so skipping it keeps tools from being picked up wherever the
    // program happens to start.
    EXPECT_EQ(Tools::searchDirs("/a::/b:"), (Dirs{"/usr/local/bin", "/usr/bin", "/a", "/b"}));
    EXPECT_EQ(Tools::searchDirs(":/usr/bin:"), (Dirs{"/usr/local/bin", "/usr/bin", "/usr/bin"}));
    EXPECT_EQ(Tools::searchDirs(""), (Dirs{"/usr/local/bin", "/usr/bin"}));
}

TEST(Tools, FindPassesOverABundledCopyThatIsNotExecutable)
{
    test::TempDir dir;
    fs::path bundled = dir.write("bundle/ffmpeg", "#!/bin/sh\n");
    fs::permissions(bundled, fs::perms::owner_read | fs::perms::owner_write);
    fs::path system = dir.write("system/ffmpeg", "#!/bin/sh\n");
    fs::permissions(system, fs::perms::owner_all);
    fs::create_directories(dir / "bundle/ffprobe");  // a folder is not an executable file

    // Bundled folders are searched before the system ones. The bundled file exists but lacks the
    // execute permission, so the search moves on, past a folder that was never created, to the
    // system copy.
    EXPECT_EQ(Tools::find("ffmpeg", {dir / "bundle"}, {dir / "empty", dir / "system"}), system);
    // A folder usually has execute bits too, so the permission alone is not enough to accept a
    // match.
    EXPECT_EQ(Tools::find("ffprobe", {dir / "bundle"}, {dir / "system"}), std::nullopt);
    fs::permissions(bundled, fs::perms::owner_all);
    // Once executable, the bundled copy wins over the system one.
    EXPECT_EQ(Tools::find("ffmpeg", {dir / "bundle"}, {dir / "system"}), bundled);
}

TEST(Tools, TheRealToolsAreFoundOnThisMachine)
{
    ASSERT_TRUE(Tools::ffmpeg()) << "ffmpeg is a dependency of the build";
    ASSERT_TRUE(Tools::ffprobe());
    // Equal addresses show that both calls return the same stored result.
    EXPECT_EQ(&Tools::ffmpeg(), &Tools::ffmpeg()) << "resolved once";
    EXPECT_FALSE(Tools::isBundled()) << "the test binary's folder holds no ffmpeg";
}

}  // namespace
}  // namespace telvane
