// Frame time of the movie screen in a 1280x720 window under Xvfb's software renderer while the
// timeline is hovered and dragged: each iteration moves the pointer and waits for the frame it
// causes. Under 16.7 ms per iteration means no dropped frames at 60 Hz. Also the CPU the open
// window takes while the movie plays on a TV.
//
//   build/test/bench/bench_moviescreen --benchmark_counters_tabular=true
//
// Main thread only, like the window.
#include "WindowHarness.h"

#include "artwork/Thumbnails.h"
#include "support/Scheduler.h"

#include <QColor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace telvane;
using namespace telvane::test;

struct Bench {
    std::unique_ptr<WindowHarness> harness;
    std::filesystem::path strip;
};

Bench* bench = nullptr;

// Waits for the next frame the window presents (at most a second).
void nextFrame(QQuickWindow* window)
{
    QEventLoop loop;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
}

void prepare(Bench& b)
{
    b.strip = std::filesystem::temp_directory_path() / ("telvane-bench-strip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(b.strip);
    for (int n = 1; n <= 300; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%04d.jpg", n);
        toImage(makePicture(320, 180, QColor::fromHsv(n * 7 % 360, 160, 200)))
            .save(QString::fromStdString((b.strip / name).string()), "JPG", 80);
    }
    b.harness = std::make_unique<WindowHarness>(1280, 720);
    MovieState state;
    state.phase = Session::Playback{"/movies/Film.mkv", "/movies/Film.mp4", {}, {}};
    state.title = "Night Train (2019)";
    state.deviceName = "Living Room";
    state.isOnAppleTV = true;
    state.isPlaying = true;
    state.currentTime = 1200;
    state.duration = 7200;
    state.canControlPlayback = true;
    state.canPlayAction = true;
    state.hasContext = true;
    state.poster = makePicture(1280, 720);
    state.thumbnails = std::make_shared<Thumbnails>(b.strip, 24, 300);
    b.harness->model.setState(state);
    b.harness->settle(1500);
}

void BM_TimelineHover(benchmark::State& state)
{
    auto& h = *bench->harness;
    QQuickItem* timeline = h.item(QStringLiteral("timeline"));
    int step = 0;
    for (auto _ : state) {
        h.move(h.at(timeline, (step++ % 200) / 200.0));
        nextFrame(h.window.get());
    }
    h.move(QPointF(2, 2));
    state.counters["frames"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimelineHover)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_TimelineDrag(benchmark::State& state)
{
    auto& h = *bench->harness;
    QQuickItem* timeline = h.item(QStringLiteral("timeline"));
    h.press(h.at(timeline, 0.1));
    int step = 0;
    for (auto _ : state) {
        h.move(h.at(timeline, 0.1 + (step++ % 160) / 200.0), Qt::LeftButton);
        nextFrame(h.window.get());
    }
    h.release(h.at(timeline, 0.5));
    state.counters["frames"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimelineDrag)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The window open while the movie plays on the TV: the time moves every 0.5 s as the player's
// observer reports it. Reports the whole process's CPU (GUI and render threads) in percent.
void BM_RemotePlayingIdle(benchmark::State& state)
{
    auto& h = *bench->harness;
    MovieState playing = h.model.state();
    for (auto _ : state) {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        for (int tick = 0; tick < 10; ++tick) {
            playing.currentTime += 0.5;
            h.model.setState(playing);
            QEventLoop loop;
            QTimer::singleShot(500, &loop, &QEventLoop::quit);
            loop.exec();
        }
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
        const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
            seconds(before.ru_stime);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_percent"] = 100 * cpu / wall;
    }
}
BENCHMARK(BM_RemotePlayingIdle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    Xvfb xvfb;
    if (!xvfb.running()) {
        std::fprintf(stderr, "bench_moviescreen: Xvfb could not be started\n");
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ManualScheduler scheduler;
    Scheduler::setMain(&scheduler);
    QGuiApplication app(argc, argv);
    Bench b;
    prepare(b);
    bench = &b;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    b.harness.reset();
    std::error_code ignored;
    std::filesystem::remove_all(b.strip, ignored);
    return 0;
}
