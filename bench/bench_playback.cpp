// What playing costs the main thread: one periodic tick of the player (the field updates, and
// the position save every tenth tick), one poll of the AirPlay route, and whether an hour and
// more of ticks and polls makes the process grow (RSS before and after, in kB).
#include "session/Session.h"

#include "common/FakePlayback.h"
#include "platform/SqliteDefaults.h"
#include "routing/AirPlay.h"
#include "support/Defaults.h"
#include "support/Scheduler.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace telvane;

Task<Preparer::Result> playableAsIs(fs::path movie, bool, Preparer::UpdateHandler)
{
    co_return Preparer::Result{movie, "playable as it is", {}};
}

fs::path root;

// Resident set size of this process in kB.
double residentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// A window playing a 6,000-second movie on this computer, on a scheduler of its own.
struct PlayingWindow {
    ManualScheduler scheduler;
    std::shared_ptr<test::FakeMedia> media = test::FakeMedia::make();
    std::shared_ptr<Session> session;

    explicit PlayingWindow(const std::string& name)
    {
        Scheduler::setMain(&scheduler);
        fs::path movie = root / name;
        std::ofstream(movie) << "movie";
        Session::Environment environment;
        environment.prepare = playableAsIs;
        // The real store, as a window has it; the process keeps it for good.
        environment.defaults = std::shared_ptr<Defaults>(std::shared_ptr<Defaults>(), &SqliteDefaults::standard());
        environment.media = media;
        environment.outputContextClass = OutputContext::makeClass();
        session = Session::create(std::move(environment));
        session->open(movie, false);
        scheduler.runUntilIdle();
        if (!session->playback())
            throw std::runtime_error("the movie did not become ready");
        media->items.back()->setDuration(6000);
        player().play();
        scheduler.runUntilIdle();
    }
    ~PlayingWindow()
    {
        session.reset();
        scheduler.runUntilIdle();
        Scheduler::setMain(nullptr);
    }
    test::FakePlayer& player() { return *media->players.at(0); }
};

// The average tick: nine field updates for every one that also saves the position.
void periodicTick(benchmark::State& state)
{
    PlayingWindow window("Ticking.mkv");
    double time = 20;
    for (auto _ : state) {
        window.player().tick(time);
        time = time < 5000 ? time + 0.5 : 20;
    }
    SqliteDefaults::standard().synchronize();
}
BENCHMARK(periodicTick)->Unit(benchmark::kMicrosecond);

// The every-tenth tick alone: the field updates and the save.
void savingTick(benchmark::State& state)
{
    PlayingWindow window("Saving.mkv");
    double time = 20;
    for (auto _ : state) {
        window.session->ticks = 9;
        window.player().tick(time);
        time = time < 5000 ? time + 0.5 : 20;
    }
    SqliteDefaults::standard().synchronize();
}
BENCHMARK(savingTick)->Unit(benchmark::kMicrosecond);

// One poll of a route that stays on a TV (the every-0.5-second case), and one that finds a change.
void airPlayPoll(benchmark::State& state)
{
    ManualScheduler scheduler;
    Scheduler::setMain(&scheduler);
    {
        auto airplay = AirPlay::create(OutputContext::makeClass());
        auto context = std::dynamic_pointer_cast<OutputContext>(airplay->context);
        context->setDevice(std::make_shared<test::FakeDevice>("Living Room", "LR"), 7);
        airplay->poll();
        for (auto _ : state)
            airplay->poll();
    }
    scheduler.runUntilIdle();
    Scheduler::setMain(nullptr);
}
BENCHMARK(airPlayPoll)->Unit(benchmark::kMicrosecond);

void airPlayPollFindingAChange(benchmark::State& state)
{
    ManualScheduler scheduler;
    Scheduler::setMain(&scheduler);
    {
        auto airplay = AirPlay::create(OutputContext::makeClass());
        auto context = std::dynamic_pointer_cast<OutputContext>(airplay->context);
        auto a = std::make_shared<test::FakeDevice>("Living Room", "LR");
        auto b = std::make_shared<test::FakeDevice>("Bedroom", "BR");
        bool toA = true;
        for (auto _ : state) {
            context->setDevice(toA ? a : b, 7);
            toA = !toA;
            airplay->poll();  // logs the route notice
        }
    }
    scheduler.runUntilIdle();
    Scheduler::setMain(nullptr);
}
BENCHMARK(airPlayPollFindingAChange)->Unit(benchmark::kMicrosecond);

// Ten hours of playback on virtual time (a tick and a route poll every 0.5 s), after one hour
// to warm up: the resident size must not grow with the length of the movie.
void tenHoursOfPlaying(benchmark::State& state)
{
    for (auto _ : state) {
        PlayingWindow window("Long.mkv");
        auto run = [&](int seconds) {
            double time = 20;
            for (int i = 0; i < seconds * 2; ++i) {
                window.player().tick(time);
                window.scheduler.advance(0.5);
                time = time < 5000 ? time + 0.5 : 20;
            }
        };
        run(3600);
        SqliteDefaults::standard().synchronize();
        double before = residentKilobytes();
        run(36000);
        SqliteDefaults::standard().synchronize();
        double after = residentKilobytes();
        state.counters["rss_before_kB"] = before;
        state.counters["rss_after_kB"] = after;
        state.counters["rss_growth_kB"] = after - before;
    }
}
BENCHMARK(tenHoursOfPlaying)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    // The store and the log go to a folder of their own, never the user's.
    std::string pattern = (fs::temp_directory_path() / "telvane-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    root = pattern;
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SqliteDefaults::standard().synchronize();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
