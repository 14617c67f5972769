// The live stream's scheduler with a stand-in encoder (a shell script that writes segments at a
// pace the test sets): debounced restarts, runs that stop before finished segments, holes filled
// ahead of the receiver, the speed warning, and one run at a time in the process and on the machine.
#include "common/TestSupport.h"
#include "airplay/playback/LiveStream.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace telvane;
using namespace telvane::airplay;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Writes segments first..end-1 one every `pace` seconds, each listed in its playlist after the
// file is complete, as the hls muxer does.
constexpr const char* encoder = R"(
first=$1 end=$2 playlist=$3 pattern=$4 pace=$5 last=$6
[ "$end" -gt "$last" ] && end=$last
list="$playlist.list"
printf '#EXTM3U\n' > "$list"
k=$first
while [ "$k" -lt "$end" ]; do
  sleep "$pace"
  file=$(printf "$pattern" "$k")
  echo "segment $k" > "$file"
  printf '#EXTINF:2.0,\n%s\n' "${file##*/}" >> "$list"
  cp "$list" "$playlist.tmp" && mv "$playlist.tmp" "$playlist"
  k=$((k + 1))
done
)";

struct StandIn {
    test::TempDir dir;
    std::mutex lock;
    std::vector<std::pair<int, int>> ranges;
    std::shared_ptr<LiveStream> stream;

    // `sourceEnds`: the segment before which the source really ends.
    explicit StandIn(int segments, double pace, double segmentSeconds = 2, int sourceEnds = 1 << 30)
    {
        LiveStream::Options options;
        options.grid = LiveGrid::make(segments * segmentSeconds, segmentSeconds, std::nullopt);
        options.folder = dir / "live";
        options.ffmpeg = "/bin/sh";
        options.encoderArguments = [this, pace, sourceEnds](const LiveStream::Run& run) {
            std::lock_guard guard(lock);
            ranges.emplace_back(run.first, run.end);
            return std::vector<std::string>{"-c", encoder, "sh", std::to_string(run.first), std::to_string(run.end),
                run.playlist.string(), run.segments.string(), std::to_string(pace), std::to_string(sourceEnds)};
        };
        std::string error;
        stream = LiveStream::start(std::move(options), 0, error);
        EXPECT_TRUE(stream) << error;
    }

    std::vector<std::pair<int, int>> runs()
    {
        std::lock_guard guard(lock);
        return ranges;
    }
    bool get(int k, std::chrono::milliseconds wait = 20s)
    {
        return stream->fetch("seg" + std::to_string(k) + ".ts", std::chrono::steady_clock::now() + wait).has_value();
    }
    // Asks without waiting, as a receiver whose request is still in flight.
    void ask(int k) { stream->fetch("seg" + std::to_string(k) + ".ts", std::chrono::steady_clock::now()); }
};

// Another program holding the machine's encoder lock: a forked child that takes it and waits
// until it is killed.
struct OtherProgram {
    pid_t pid = -1;

    OtherProgram()
    {
        fs::path file = LiveStream::encoderLockFile();
        fs::create_directories(file.parent_path());
        std::string path = file.string();
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls after fork() in a threaded process.
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(1);
            char byte = 1;
            [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the child could not take the lock";
        ::close(ready[0]);
    }
    void end()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~OtherProgram() { end(); }
};

// Another program that waits for the lock as Telvane does (queued with a shared lock on the
// ".queue" file beside it) and keeps it once it has it, until it is killed.
struct WaitingProgram {
    pid_t pid = -1;
    int ready = -1;

    WaitingProgram()
    {
        fs::path file = LiveStream::encoderLockFile();
        std::string path = file.string();
        std::string queue = fs::path(file).replace_extension(".queue").string();
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        pid = ::fork();
        if (pid == 0) {
            // Only its own descriptors: a copy of this process's lock descriptor would hold the
            // lock for it.
            if (fds[1] > 3)
                ::close_range(3, static_cast<unsigned>(fds[1] - 1), 0);
            ::close_range(static_cast<unsigned>(fds[1] + 1), ~0u, 0);
            int queued = ::open(queue.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (queued < 0 || fd < 0 || ::flock(queued, LOCK_SH) != 0)
                ::_exit(1);
            while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                timespec pause{0, 50'000'000};
                ::nanosleep(&pause, nullptr);
            }
            ::close(queued);
            char byte = 1;
            [[maybe_unused]] auto written = ::write(fds[1], &byte, 1);
            for (;;)
                ::pause();
        }
        ::close(fds[1]);
        ready = fds[0];
    }
    bool holds(int milliseconds)
    {
        pollfd wait{ready, POLLIN, 0};
        char byte = 0;
        return ::poll(&wait, 1, milliseconds) == 1 && ::read(ready, &byte, 1) == 1;
    }
    ~WaitingProgram()
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(ready);
    }
};

// Whether some process holds the machine's encoder lock now.
bool lockIsHeld()
{
    int fd = ::open(LiveStream::encoderLockFile().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

}  // namespace

TEST(LiveScheduler, ASeekStormRestartsTheEncoderOnceAtTheLastTarget)
{
    StandIn s(50, 0.05);
    ASSERT_TRUE(s.get(0));
    // The run from 0 is younger than half a second: the drag's requests are queued, the newest wins.
    s.ask(20);
    s.ask(30);
    ASSERT_TRUE(s.get(40));
    auto runs = s.runs();
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs[0].first, 0);
    EXPECT_EQ(runs.back(), (std::pair{40, 50}));
    // (A slow machine may let the first run pass half a second before 20 is asked for; 30
    // still comes while the run at 20 is young.)
    for (auto run : runs)
        EXPECT_NE(run.first, 30);
}

TEST(LiveScheduler, RunsStopBeforeFinishedSegmentsAndFillTheHoles)
{
    StandIn s(30, 0.05);
    ASSERT_TRUE(s.get(0));
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(s.get(20));
    // Everything gets made, each segment once: no run goes over what exists.
    for (int wait = 0; wait < 200 && !s.stream->status().complete(); ++wait)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(s.stream->status().complete());
    auto runs = s.runs();
    std::vector<int> made(30, 0);
    for (auto [first, end] : runs)
        for (int k = first; k < end; ++k)
            ++made[static_cast<std::size_t>(k)];
    ASSERT_GE(runs.size(), 3u);
    EXPECT_EQ(runs[1], (std::pair{20, 30}));
    // The hole left by the first run, which was cut short, is filled up to segment 20 and no further.
    EXPECT_EQ(runs[2].second, 20);
    EXPECT_EQ(s.stream->status().finishedRanges, (std::vector<std::pair<int, int>>{{0, 30}}));
}

TEST(LiveScheduler, AHoleAheadOfTheReceiverIsFilledBeforeItGetsThere)
{
    StandIn s(40, 0.1);
    // Segments 0-4 exist, then the encoder is sent to 30 and works there.
    for (int k = 0; k <= 4; ++k)
        ASSERT_TRUE(s.get(k));
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(s.get(30));
    std::this_thread::sleep_for(600ms);
    int hole = s.stream->status().finishedRanges.front().second;
    // The receiver, still reading what exists, comes within reach of the hole.
    ASSERT_TRUE(s.get(hole - 1));
    for (int wait = 0; wait < 40; ++wait) {
        auto runs = s.runs();
        if (runs.back().first == hole)
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(s.runs().back().first, hole);
}

TEST(LiveScheduler, SaysWhenTheEncoderFallsBehindRealTime)
{
    {
        // Half-second segments made in 0.6 s each: below 1.1 times real time.
        StandIn slow(20, 0.6, 0.5);
        for (int wait = 0; wait < 200 && slow.stream->status().finished < 5; ++wait)
            std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(slow.stream->status().fallingBehind);
    }
    StandIn fast(20, 0.05, 0.5);
    for (int wait = 0; wait < 200 && fast.stream->status().finished < 5; ++wait)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fast.stream->status().fallingBehind);
}

TEST(LiveScheduler, OneEncoderRunAtATimeInTheProcess)
{
    StandIn first(20, 0.05);
    StandIn second(20, 0.05);
    ASSERT_TRUE(second.get(0));
    ASSERT_TRUE(first.get(0));
    // Whichever got the encoder first made all it had to before the other began.
    auto a = first.stream->status(), b = second.stream->status();
    EXPECT_TRUE(a.complete() || b.complete()) << a.finished << " and " << b.finished;
}

TEST(LiveScheduler, ASourceShorterThanItsDurationEndsTheStreamWhereItEnds)
{
    StandIn s(12, 0.02, 2, 9);
    for (int wait = 0; wait < 200 && !s.stream->status().complete(); ++wait)
        std::this_thread::sleep_for(50ms);
    auto status = s.stream->status();
    EXPECT_TRUE(status.complete());
    EXPECT_EQ(status.segments, 9);
    EXPECT_FALSE(status.failure) << "not an encoder failure";
    auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.get(10));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
}

TEST(LiveScheduler, OneEncoderRunAtATimeOnTheMachine)
{
    OtherProgram other;
    StandIn s(20, 0.2);
    // While another program encodes, no run starts and requests wait.
    EXPECT_FALSE(s.get(0, 500ms));
    EXPECT_TRUE(s.runs().empty());
    other.end();
    ASSERT_TRUE(s.get(0));
    // Our run holds the lock for other programs in turn (it has 19 segments to go).
    EXPECT_TRUE(lockIsHeld());
    s.stream->stop();
    EXPECT_FALSE(lockIsHeld()) << "a stopped stream lets other programs encode";
}

TEST(LiveScheduler, StopsWhileWaitingForAnotherProgramsEncoder)
{
    OtherProgram other;
    StandIn s(20, 0.05);
    EXPECT_FALSE(s.get(0, 200ms));
    // Neither stop() nor the destructor waits for the other program.
    s.stream->stop();
    s.stream.reset();
    EXPECT_TRUE(s.runs().empty());
    EXPECT_TRUE(lockIsHeld()) << "the other program still has it";
}

TEST(LiveScheduler, AnotherProgramWaitingGetsTheEncoderAtOurNextRun)
{
    StandIn s(40, 0.1);
    ASSERT_TRUE(s.get(0));
    WaitingProgram other;
    // A far request ends the run; the next one lets the waiting program go first.
    std::this_thread::sleep_for(600ms);
    s.ask(30);
    ASSERT_TRUE(other.holds(20'000));
    EXPECT_FALSE(s.stream->status().complete()) << "it waited for all of our runs";
}
