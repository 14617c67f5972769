// The log file: created on first use, appended to, one entry per call, and nothing lost but
// the file when its folder cannot be written.
#include "common/TestSupport.h"

#include <atomic>
#include <memory>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvane {
namespace {

namespace fs = std::filesystem;

// Collects only lines that end in a line break. Anything after the last one is left out, so an
// entry written without its line break would show up as a missing line.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(Diagnostics, CreatesTheFolderAndFileThenAppendsAcrossRuns)
{
    test::TempDir dir;
    fs::path file = dir / "state/Telvane/telvane.log";
    {
        // The constructor alone creates the missing folders and an empty file, before anything is
        // logged.
        Diagnostics log(file, false);
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(fs::file_size(file), 0u);
        log.notice("using external ffmpeg at /usr/bin/ffmpeg");
        log.error("prepare failed: no space");
        log.flush();
    }
    {
        // Opening the same path again must not truncate it: the two lines of the first run plus
        // this one make the three expected below.
        Diagnostics log(file, false);
        log.notice("second run");
    }  // the destructor writes what is pending
    auto lines = linesOf(test::readFile(file));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d \[notice\] using external ffmpeg at /usr/bin/ffmpeg)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d \[error\] prepare failed: no space)")));
    EXPECT_TRUE(lines[2].ends_with("[notice] second run"));
}

TEST(Diagnostics, AMessageWithALineBreakSpansTwoLines)
{
    test::TempDir dir;
    fs::path file = dir / "telvane.log";
    Diagnostics log(file, false);
    log.error("ffmpeg said:\nmoov atom not found");
    log.flush();
    // The break inside the message is written as it is. Only the first line carries the time and
    // level, so a reader of the log must take a line without them as a continuation.
    auto lines = linesOf(test::readFile(file));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("[error] ffmpeg said:"));
    EXPECT_EQ(lines[1], "moov atom not found");
}

TEST(Diagnostics, AnUnwritableFolderLosesOnlyTheFile)
{
    if (test::ranAsNobody())
        return;
    test::TempDir dir;
    fs::create_directories(dir / "locked");
    // The folder can be listed and entered but not written to, so creating "Telvane" inside it
    // fails.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    Diagnostics log(dir / "locked/Telvane/telvane.log", false);
    EXPECT_FALSE(log.hasFile());
    std::vector<std::string> seen;
    // A tap receives the bare message, without time or level, and works without a file. The
    // subscription has to be kept in a variable, as its lifetime governs how long the tap stays
    // attached.
    Subscription tap = log.tap([&](Diagnostics::Level, const std::string& text) { seen.push_back(text); });
    log.notice("still heard");
    log.flush();
    EXPECT_EQ(seen, std::vector<std::string>{"still heard"});
    EXPECT_FALSE(fs::exists(dir / "locked/Telvane"));
}

TEST(Diagnostics, AFileInPlaceOfTheFolderLosesOnlyTheFile)
{
    // Works as root too: the folder cannot be made where a file stands.
    test::TempDir dir;
    // A regular file now holds the name that the log path needs for a folder, so creating the path
    // below it fails whatever the user's permissions.
    dir.write("state", "not a folder");
    Diagnostics log(dir / "state/Telvane/telvane.log", false);
    EXPECT_FALSE(log.hasFile());
    log.error("nobody writes this down");
    log.flush();
}

TEST(Diagnostics, AFifoInPlaceOfTheFileNeitherHangsNorTakesTheLines)
{
    test::TempDir dir;
    fs::path fifo = dir / "telvane.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With a reader the opening would not hang; the lines still must not go down the FIFO.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A non-blocking open for reading succeeds at once even though nothing has the FIFO open for
    // writing.
    ASSERT_GE(reader, 0);
    {
        Diagnostics log(fifo, false);
        EXPECT_FALSE(log.hasFile());
        log.notice("not for a FIFO");
        log.flush();
    }
    char byte;
    // With no writer left, read returns 0; with one still open but silent it would return -1.
    // Either way no byte has arrived, and a 1 would mean that a log line went into the FIFO.
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);

    // Without a reader, opening for writing would wait for one for ever.
    Diagnostics alone(fifo, false);
    EXPECT_FALSE(alone.hasFile());
}

TEST(Diagnostics, LinesFromManyThreadsAreWrittenWhole)
{
    test::TempDir dir;
    fs::path file = dir / "telvane.log";
    {
        // The logger must outlive the threads that hold a reference to it. They are joined inside
        // this block, and leaving it then writes what is still pending, before the file is read.
        Diagnostics log(file, false);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < 200; ++i)
                    log.notice("thread " + std::to_string(t) + " line " + std::to_string(i));
            });
        for (auto& thread : threads)
            thread.join();
    }
    auto lines = linesOf(test::readFile(file));
    // Eight threads with 200 lines each make 1600. The expression must match the whole line, so
    // two entries mixed together would fail even if the count came out right.
    ASSERT_EQ(lines.size(), 1600u);
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\S+ \[notice\] thread \d line \d+)"))) << line;
}

TEST(Diagnostics, TheSharedLoggerWritesUnderTheStateFolder)
{
    EXPECT_EQ(Diagnostics::defaultFile(), test::isolatedRoot() / "state/Telvane/telvane.log");
    logger().notice("shared logger works");
    logger().flush();
    // Searches for the line instead of comparing the whole file, because other tests in the same
    // process may write to the shared log too.
    EXPECT_NE(test::readFile(Diagnostics::defaultFile()).find("[notice] shared logger works\n"), std::string::npos);
}

TEST(Diagnostics, ATapResetByAnotherTapIsNotCalledAfterwards)
{
    Diagnostics log(std::nullopt, false);
    auto seen = std::make_unique<std::vector<std::string>>();
    Subscription second;
    // Runs inside the delivery of a message and there drops the other tap along with the vector it
    // writes to. Delivery must notice this before going on to the second tap, which would
    // otherwise append to freed memory through its raw pointer. The reset must also not deadlock
    // when called from within a tap.
    Subscription first = log.tap([&](Diagnostics::Level, const std::string&) {
        second.reset();
        seen.reset();
    });
    second = log.tap([raw = seen.get()](Diagnostics::Level, const std::string& text) { raw->push_back(text); });
    log.notice("once");
    EXPECT_EQ(seen, nullptr);
}

TEST(Diagnostics, ATapIsNeverCalledOnceItsResetHasReturned)
{
    Diagnostics log(std::nullopt, false);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (!stop)
                log.notice("busy");
        });
    for (int round = 0; round < 200; ++round) {
        auto count = std::make_unique<int>(0);
        // The counter is a plain int while four threads log at once, so the test also relies on
        // calls to one tap not overlapping. A reset has to wait for a call already running in
        // another thread before it returns.
        Subscription tap = log.tap([raw = count.get()](Diagnostics::Level, const std::string&) { ++*raw; });
        tap.reset();
        count.reset();  // a call still running after reset would touch freed memory
    }
    // Must come before the joins, since the threads loop until they see it.
    stop = true;
    for (auto& thread : threads)
        thread.join();
}

}  // namespace
}  // namespace telvane
