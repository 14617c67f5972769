// What remembering a position costs the main thread: the store answers from memory and writes
// in the background, so a call costs microseconds even while commits wait for the disk. The
// synchronized variant shows what one durable write to the disk costs, for contrast.
#include "session/Session.h"

#include "common/FakePlayback.h"

#include "platform/SqliteDefaults.h"
#include "support/Scheduler.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using namespace telvane;

Task<Preparer::Result> playableAsIs(fs::path movie, bool, Preparer::UpdateHandler)
{
    co_return Preparer::Result{movie, "playable as it is", {}};
}

fs::path root;

// A window with a ready movie of 6,000 seconds, on a scheduler of its own.
struct ReadyWindow {
    ManualScheduler scheduler;
    std::shared_ptr<test::FakeMedia> media = test::FakeMedia::make();
    std::shared_ptr<Session> session;

    explicit ReadyWindow(const std::string& name)
    {
        Scheduler::setMain(&scheduler);
        fs::path movie = root / name;
        std::ofstream(movie) << "movie";
        Session::Environment environment = Session::standardEnvironment();
        environment.prepare = playableAsIs;
        environment.media = media;
        session = Session::create(std::move(environment));
        session->open(movie, false);
        scheduler.runUntilIdle();
        if (!session->playback())
            throw std::runtime_error("the movie did not become ready");
        // The player knows the length from its item.
        media->items.back()->setDuration(6000);
    }
    ~ReadyWindow()
    {
        session.reset();
        scheduler.runUntilIdle();
        Scheduler::setMain(nullptr);
    }
};

void rememberPosition(benchmark::State& state)
{
    ReadyWindow window("Remembered.mkv");
    double position = 20;
    for (auto _ : state) {
        window.session->rememberPosition(position);
        position = position < 5000 ? position + 0.5 : 20;
    }
    SqliteDefaults::standard().synchronize();
}
BENCHMARK(rememberPosition);

void rememberPositionAndSynchronize(benchmark::State& state)
{
    ReadyWindow window("Synchronized.mkv");
    double position = 20;
    for (auto _ : state) {
        window.session->rememberPosition(position);
        SqliteDefaults::standard().synchronize();
        position = position < 5000 ? position + 0.5 : 20;
    }
}
BENCHMARK(rememberPositionAndSynchronize)->Unit(benchmark::kMillisecond);

void savedPosition(benchmark::State& state)
{
    fs::path movie = root / "Saved.mkv";
    SqliteDefaults::standard().setDouble(1200, "position:" + movie.string());
    for (auto _ : state)
        benchmark::DoNotOptimize(Session::savedPosition(SqliteDefaults::standard(), movie));
}
BENCHMARK(savedPosition);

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
