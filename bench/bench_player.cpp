// What the libmpv player costs: opening a movie until it is ready and until its first frame
// (beside `mpv --vo=null --ao=null --frames=1` on the same file), exact and key-frame seeks,
// the memory of idle players, the processor time of a paused one (near zero: nothing polls), and
// what each player start costs in processor time and memory, with and without hardware decoding
// probed (the first player of a process probes; later ones know the answer).
#include "platform/MpvItem.h"
#include "platform/MpvPlayer.h"
#include "support/Scheduler.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace telvane;

fs::path movie;

// A minute of 720p H.264 with a key frame every two seconds and AAC, made once.
fs::path makeMovie()
{
    fs::path folder = fs::temp_directory_path() / "telvane-bench";
    fs::create_directories(folder);
    fs::path file = folder / "720p-60s.mp4";
    if (!fs::exists(file)) {
        std::string part = (folder / "720p-60s.part.mp4").string();
        std::string command = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=60 "
                              "-f lavfi -i sine=duration=60 -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p "
                              "-c:a aac -movflags +faststart '"
            + part + "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("ffmpeg could not make the benchmark movie");
        fs::rename(part, file);
    }
    return file;
}

struct MainThread {
    ManualScheduler scheduler;
    MainThread() { Scheduler::setMain(&scheduler); }
    ~MainThread()
    {
        scheduler.runUntilIdle();
        Scheduler::setMain(nullptr);
    }
    void waitFor(const std::function<bool()>& done)
    {
        if (!scheduler.runUntil(done, 30))
            throw std::runtime_error("the player did not get there");
    }
};

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

long threadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stol(line.substr(8));
    return 0;
}

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void itemToReady(benchmark::State& state)
{
    MainThread main;
    for (auto _ : state) {
        state.PauseTiming();
        auto player = MpvPlayer::create({});
        state.ResumeTiming();
        auto item = std::make_shared<MpvItem>(movie);
        player->replaceCurrentItem(item);
        main.waitFor([&] { return item->status() != PlayerItem::Status::unknown; });
        state.PauseTiming();
        player.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(itemToReady)->Unit(benchmark::kMillisecond);

// Ready, then the first frame decoded at the start position (a seek's completion is the frame).
void itemToFirstFrame(benchmark::State& state)
{
    MainThread main;
    for (auto _ : state) {
        state.PauseTiming();
        auto player = MpvPlayer::create({});
        state.ResumeTiming();
        player->replaceCurrentItem(std::make_shared<MpvItem>(movie));
        bool shown = false;
        player->seek(0, 0, 0, [&](bool) { shown = true; });
        main.waitFor([&] { return shown; });
        state.PauseTiming();
        player.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(itemToFirstFrame)->Unit(benchmark::kMillisecond);

// The same file through the mpv program: a whole process, its start-up included.
void mpvProgramFirstFrame(benchmark::State& state)
{
    std::string command = "mpv --no-config --really-quiet --vo=null --ao=null --frames=1 '" + movie.string() + "' >/dev/null 2>&1";
    if (std::system("command -v mpv >/dev/null") != 0) {
        state.SkipWithError("the mpv program is not installed");
        return;
    }
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("mpv failed");
    }
}
BENCHMARK(mpvProgramFirstFrame)->Unit(benchmark::kMillisecond);

// Seeks on a loaded, paused player, back and forth across the minute: arg 0 exact, 1 key frame.
void seekLatency(benchmark::State& state)
{
    MainThread main;
    auto player = MpvPlayer::create({});
    auto item = std::make_shared<MpvItem>(movie);
    player->replaceCurrentItem(item);
    main.waitFor([&] { return item->status() == PlayerItem::Status::readyToPlay; });
    double after = state.range(0) == 0 ? 0 : MediaTime::infinity;
    double targets[] = {13.3, 41.7, 5.1, 52.9, 27.5};
    size_t next = 0;
    for (auto _ : state) {
        bool done = false;
        player->seek(targets[next++ % 5], 0, after, [&](bool) { done = true; });
        main.waitFor([&] { return done; });
    }
}
BENCHMARK(seekLatency)->Arg(0)->Arg(1)->ArgName("keyframe")->Unit(benchmark::kMillisecond);

// Processor time (all threads) and resident memory of starting ten players, each up to its first
// frame; the players are kept until all ten have started. Arg 0: hwdec=no, as players start once
// the probe found nothing; 1: hwdec=auto-safe, as every start probed before.
void playerStart(benchmark::State& state)
{
    MainThread main;
    MpvCore::Options options;
    options.emplace_back("hwdec", state.range(0) == 0 ? "no" : "auto-safe");
    constexpr int starts = 10;
    for (auto _ : state) {
        double cpu = processorSeconds(), rss = residentMegabytes();
        long threads = threadCount();
        std::vector<std::shared_ptr<MpvPlayer>> players;
        for (int i = 0; i < starts; ++i) {
            players.push_back(MpvPlayer::create({.options = options}));
            players.back()->replaceCurrentItem(std::make_shared<MpvItem>(movie));
            bool shown = false;
            players.back()->seek(0, 0, 0, [&](bool) { shown = true; });
            main.waitFor([&] { return shown; });
        }
        state.counters["cpu_ms_per_start"] = (processorSeconds() - cpu) * 1000 / starts;
        state.counters["rss_mb_per_player"] = (residentMegabytes() - rss) / starts;
        state.counters["threads_per_player"] = double(threadCount() - threads) / starts;
        players.clear();
        main.scheduler.runUntilIdle();
    }
}
BENCHMARK(playerStart)->Arg(0)->Arg(1)->ArgName("hwdec_probe")->Iterations(3)->Unit(benchmark::kMillisecond);

// The handle alone: ten players started without a movie, given half a second for what mpv
// starts on its own threads (its built-in scripts, when they run), then their processor time
// (all threads), resident memory and threads, per player.
void playerHandle(benchmark::State& state)
{
    MainThread main;
    constexpr int starts = 10;
    for (auto _ : state) {
        double cpu = processorSeconds(), rss = residentMegabytes();
        long threads = threadCount();
        std::vector<std::shared_ptr<MpvPlayer>> players;
        for (int i = 0; i < starts; ++i)
            players.push_back(MpvPlayer::create({}));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        main.scheduler.runUntilIdle();
        state.counters["cpu_ms_per_start"] = (processorSeconds() - cpu) * 1000 / starts;
        state.counters["rss_mb_per_player"] = (residentMegabytes() - rss) / starts;
        state.counters["threads_per_player"] = double(threadCount() - threads) / starts;
        players.clear();
        main.scheduler.runUntilIdle();
    }
}
BENCHMARK(playerHandle)->Iterations(3)->Unit(benchmark::kMillisecond);

// Resident memory added by idle players with a loaded, paused movie.
void idlePlayersMemory(benchmark::State& state)
{
    MainThread main;
    for (auto _ : state) {
        double before = residentMegabytes();
        std::vector<std::shared_ptr<MpvPlayer>> players;
        for (int i = 0; i < state.range(0); ++i) {
            players.push_back(MpvPlayer::create({}));
            auto item = std::make_shared<MpvItem>(movie);
            players.back()->replaceCurrentItem(item);
            main.waitFor([&] { return item->status() == PlayerItem::Status::readyToPlay; });
        }
        bool shown = false;
        players.back()->seek(1, 0, 0, [&](bool) { shown = true; });
        main.waitFor([&] { return shown; });
        state.counters["rss_mb"] = residentMegabytes() - before;
        state.counters["rss_mb_per_player"] = (residentMegabytes() - before) / double(state.range(0));
    }
}
BENCHMARK(idlePlayersMemory)->Arg(1)->Arg(10)->ArgName("players")->Iterations(1)->Unit(benchmark::kMillisecond);

// Processor time of the whole process while one paused player waits ten seconds.
void pausedPlayerProcessor(benchmark::State& state)
{
    MainThread main;
    auto player = MpvPlayer::create({});
    auto item = std::make_shared<MpvItem>(movie);
    player->replaceCurrentItem(item);
    main.waitFor([&] { return item->status() == PlayerItem::Status::readyToPlay; });
    main.scheduler.runUntil([] { return false; }, 0.5);  // settle after loading
    for (auto _ : state) {
        double before = processorSeconds();
        // The main thread sleeps: whatever runs now is mpv's own threads; what they posted
        // for the main thread meanwhile is counted after.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        state.counters["cpu_percent"] = (processorSeconds() - before) / 10.0 * 100;
        state.counters["main_thread_wakeups"] = main.scheduler.runUntilIdle();
    }
}
BENCHMARK(pausedPlayerProcessor)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    std::string pattern = (fs::temp_directory_path() / "telvane-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    fs::path root = pattern;
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    movie = makeMovie();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
