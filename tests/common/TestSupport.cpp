// Test helpers and the test main, which isolates the user's folders for the whole process.
#include "common/TestSupport.h"

#include "support/Threads.h"

#include "prepare/Tools.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace telvane::test {

namespace fs = std::filesystem;

namespace {
// mkdtemp replaces the X's inside `pattern` itself, so after the call the string holds the name of
// the folder it made. On failure the process aborts, before anything can run without a root.
fs::path makeRoot()
{
    std::string pattern = (fs::temp_directory_path() / "telvane-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}
}  // namespace

const fs::path& isolatedRoot()
{
    // Made on the first call and kept for the life of the process, so each caller gets the same
    // folder.
    static const fs::path root = makeRoot();
    return root;
}

TempDir::TempDir()
{
    static std::atomic<int> counter{0};
    // The counter only goes up, so names (tmp/0, tmp/1, ...) don't repeat within a process, even
    // with several TempDirs alive at once.
    path_ = isolatedRoot() / "tmp" / std::to_string(counter++);
    fs::create_directories(path_);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Give back write access first, so folders a test made read-only can go too.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a folder only on the next increment, so the access added here comes
        // in time to list it. Links are left out because permissions() follows them and would
        // change a folder outside this tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    // The iterator visits only what lies below path_, so path_ itself needs its own call.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const fs::path& name, std::string_view contents) const
{
    fs::path file = path_ / name;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return file;
}

MainThreadTest::MainThreadTest() { Scheduler::setMain(&scheduler); }

MainThreadTest::~MainThreadTest()
{
    // Let tasks that still sleep run to their end, so their frames are freed (leak checks).
    scheduler.advance(3600);
    // Threads that still talk to a receiver (a session closing its connections) end before the
    // test does, as they do before the program ends: what they hold is then freed.
    waitForPeerThreads(10);
    Scheduler::setMain(nullptr);
}

LogCapture::LogCapture()
{
    // The callback uses lock_ and lines_ through `this`. subscription_ is declared after both, so
    // it is destroyed first.
    subscription_ = logger().tap([this](Diagnostics::Level level, const std::string& text) {
        std::lock_guard guard(lock_);
        lines_.push_back(std::string(level == Diagnostics::Level::error ? "error: " : "notice: ") + text);
    });
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard guard(lock_);
    return lines_;
}

bool LogCapture::contains(const std::string& line) const
{
    // Compares whole entries, prefix included: "notice: done" matches, "done" alone does not.
    // lines() returns a copy, so the lock isn't held during the search.
    for (const auto& entry : lines())
        if (entry == line)
            return true;
    return false;
}

void LogCapture::clear()
{
    std::lock_guard guard(lock_);
    lines_.clear();
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool ranAsNobody()
{
    // Also ends the recursion: the process started below runs the same test as user 65534, gets
    // false here and goes on to the test body.
    if (::geteuid() != 0)
        return false;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    // A new process (not a fork of this threaded one) that starts from scratch as nobody, with
    // user folders of its own.
    Tools::Output out = Tools::run("/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", "--", self.string(), filter});
    if (out.status != 0)
        ADD_FAILURE() << "as nobody:\n" << out.stdout << out.stderrText();
    return true;
}

}  // namespace telvane::test

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    const fs::path& root = telvane::test::isolatedRoot();
    for (const char* folder : {"home", "state", "cache", "config", "videos", "data", "runtime"})
        fs::create_directories(root / folder);
    fs::permissions(root / "runtime", fs::perms::owner_all);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_VIDEOS_DIR", (root / "videos").c_str(), 1);
    // Machine-wide locks (the live encoder's) stay within the test process.
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    telvane::logger().flush();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return result;
}
