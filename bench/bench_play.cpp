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
#include <fstream>
#include <sstream>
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

// A minute of 1080p H.264 with B-frames and AAC, as a camera or an encoder makes them: the
// decoders a local player would build for it are what a play on the TV must not hold.
const fs::path& fullHdMovie()
{
    static fs::path file = [] {
        fs::path path = folder() / "FullHD.mp4";
        Tools::run("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24",
                                          "-f", "lavfi", "-i", "sine", "-t", "60", "-c:v", "libx264", "-preset", "veryfast",
                                          "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-movflags", "+faststart", path.string()});
        return path;
    }();
    return file;
}

// Kilobytes of `field` in /proc/PID/smaps_rollup (Rss, Pss, ...); threads from /proc/PID/status.
double rollup(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1));
    return -1;
}
int threads(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// What `telvane play` holds (itself, children apart) while the movie plays on the TV, a few
// seconds in, when the handover is over and the receiver streams the file.
void BM_PlayMemoryOnTheTV(benchmark::State& state)
{
    if (!fs::exists(fullHdMovie())) {
        state.SkipWithError("ffmpeg could not make the movie");
        return;
    }
    int run = 0;
    double rss = 0, pss = 0, count = 0;
    for (auto _ : state) {
        test::ReceiverDouble tv({.duration = 60});
        fs::path home = folder() / ("memory" + std::to_string(run++));
        fs::create_directories(home);
        test::PlayProcess play({fullHdMovie().string(), "--to", tv.hostPort(), "--json"},
            {"XDG_STATE_HOME=" + home.string(), "XDG_CACHE_HOME=" + home.string(), "HOME=" + home.string()});
        if (!play.waitForState("playing", 60)) {
            state.SkipWithError("telvane play did not reach playing");
            break;
        }
        // Status lines go on coming; read them so the pipe never fills.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (std::chrono::steady_clock::now() < until)
            play.next(0.2);
        rss += rollup(play.pid(), "Rss") / 1024;
        pss += rollup(play.pid(), "Pss") / 1024;
        count += threads(play.pid());
        play.send("stop");
        play.wait(30);
    }
    state.counters["rss_MB"] = benchmark::Counter(rss, benchmark::Counter::kAvgIterations);
    state.counters["pss_MB"] = benchmark::Counter(pss, benchmark::Counter::kAvgIterations);
    state.counters["threads"] = benchmark::Counter(count, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlayMemoryOnTheTV)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
