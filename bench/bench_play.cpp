// `telvane play` against the receiver double on loopback: the time from starting the command to
// the receiver's first "playing" report, and to the command's own first "playing" line. Each run
// has a store of its own, so every play starts at the beginning.
#include "PlayProcess.h"
#include "ReceiverDouble.h"
#include "prepare/Tools.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace telvane;

namespace {

namespace fs = std::filesystem;

const fs::path& folder()
{
    static fs::path made = [] {
        fs::path path = fs::temp_directory_path() / ("telvane-bench-play-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return made;
}

// Two minutes of H.264 and AAC in MP4: played as it is, no preparing.
const fs::path& movie()
{
    static fs::path file = [] {
        fs::path path = folder() / "Film.mp4";
        Tools::run("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                                          "-f", "lavfi", "-i", "sine", "-t", "120", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "50",
                                          "-c:a", "aac", "-movflags", "+faststart", path.string()});
        return path;
    }();
    return file;
}

void BM_PlayToFirstPlaying(benchmark::State& state)
{
    if (!fs::exists(movie())) {
        state.SkipWithError("ffmpeg could not make the movie");
        return;
    }
    int run = 0;
    double receiverTotal = 0, lineTotal = 0;
    for (auto _ : state) {
        test::ReceiverDouble tv({.duration = 120});
        fs::path home = folder() / std::to_string(run++);
        fs::create_directories(home);
        auto started = std::chrono::steady_clock::now();
        test::PlayProcess play({movie().string(), "--to", tv.hostPort(), "--json"},
            {"XDG_STATE_HOME=" + home.string(), "XDG_CACHE_HOME=" + home.string(), "HOME=" + home.string()});
        bool reported = tv.waitFor([](const test::ReceiverDouble& receiver) { return receiver.playing(); }, 60);
        auto receiverPlaying = std::chrono::steady_clock::now();
        bool shown = play.waitForState("playing", 60).has_value();
        auto linePlaying = std::chrono::steady_clock::now();
        if (!reported || !shown) {
            state.SkipWithError("telvane play did not reach playing");
            break;
        }
        double receiverSeconds = std::chrono::duration<double>(receiverPlaying - started).count();
        state.SetIterationTime(receiverSeconds);
        receiverTotal += receiverSeconds;
        lineTotal += std::chrono::duration<double>(linePlaying - started).count();
        play.send("stop");
        play.wait(30);
    }
    state.counters["receiver_s"] = benchmark::Counter(receiverTotal, benchmark::Counter::kAvgIterations);
    state.counters["line_s"] = benchmark::Counter(lineTotal, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlayToFirstPlaying)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
