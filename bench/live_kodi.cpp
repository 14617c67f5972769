// Choice to moving picture on Kodi for a movie whose video needs a re-encode, 20 and 120 minutes
// long: `telvane play` streaming it while it is being encoded (start, and a far seek to 3/4 of the
// movie), beside the whole-file path (the whole encode, then the start of the prepared file). The
// whole-file encode is timed on a minute of the same picture and scaled to the movie's length.
// Root only (Kodi runs in a private network namespace, as in the Kodi tests).
//
//   build/test/bench/live_kodi [runs]     (default 3)
#include "KodiReceiver.h"
#include "PlayProcess.h"
#include "prepare/Tools.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace telvane;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool run(const std::vector<std::string>& arguments)
{
    Tools::Output output = Tools::run(*Tools::ffmpeg(), arguments);
    if (output.status != 0)
        std::fprintf(stderr, "ffmpeg failed: %s\n", output.stderrText().c_str());
    return output.status == 0;
}

// `copies` times a 20 s clip of 1080p MPEG-4 Part 2 with AC-3, joined without re-encoding.
fs::path movieOf(const fs::path& folder, int copies)
{
    fs::path clip = folder / "clip.mkv";
    if (!fs::exists(clip) &&
        !run({"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=20",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "mpeg4", "-b:v", "400k",
            "-g", "50", "-c:a", "ac3", "-b:a", "96k", clip.string()}))
        return {};
    fs::path list = folder / ("list" + std::to_string(copies) + ".txt");
    {
        std::ofstream out(list);
        for (int i = 0; i < copies; ++i)
            out << "file '" << clip.string() << "'\n";
    }
    fs::path movie = folder / ("movie" + std::to_string(copies) + ".mkv");
    if (!fs::exists(movie) &&
        !run({"-nostdin", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy",
            movie.string()}))
        return {};
    return movie;
}

// Seconds until Kodi plays (speed 1, time moving on past `from`), none after `limit`.
std::optional<double> untilPlaying(test::KodiReceiver& kodi, Clock::time_point start, double from, double limit)
{
    std::optional<double> first;
    while (since(start) < limit) {
        auto now = kodi.time();
        if (now && *now >= from && kodi.speed() == 1.0) {
            if (!first)
                first = now;
            else if (*now > *first + 0.3)
                return since(start);
        } else {
            first.reset();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

struct Figures {
    std::vector<double> start;
    std::vector<double> seek;
};

// One streamed play of `movie` from a folder of its own (nothing prepared, nothing to resume).
void streamOnce(test::KodiReceiver& kodi, const fs::path& movie, double length, const fs::path& work, Figures& figures)
{
    if (!kodi.running()) {
        std::string why;
        kodi.restart(why);
    }
    static int played = 0;
    fs::path folder = work / ("play-" + std::to_string(played++));
    fs::create_directories(folder);
    fs::path placed = folder / movie.filename();
    fs::create_symlink(movie, placed);
    auto started = Clock::now();
    test::PlayProcess play({placed.string(), "--to", kodi.hostPort(), "--json"});
    if (auto took = untilPlaying(kodi, started, 0, 60)) {
        figures.start.push_back(*took);
    } else {
        std::fprintf(stderr, "a streamed play did not start: %s\n", play.errors().c_str());
        return;
    }
    double target = std::floor(length * 0.75);
    auto asked = Clock::now();
    play.send("seek " + std::to_string(static_cast<int>(target)));
    if (auto took = untilPlaying(kodi, asked, target - 3, 60))
        figures.seek.push_back(*took);
    play.send("stop");
    play.wait(60);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // A command that ended early must not end this program when it is told to stop.
    std::signal(SIGPIPE, SIG_IGN);
    std::string why;
    test::KodiReceiver* kodi = test::KodiReceiver::shared(why);
    if (!kodi) {
        std::fprintf(stderr, "Kodi cannot run here: %s\n", why.c_str());
        return 2;
    }
    fs::path work = fs::temp_directory_path() / ("telvane-bench-live-" + std::to_string(::getpid()));
    fs::create_directories(work);

    // The whole-file path's encode speed: one minute of the same picture, prepared as today.
    fs::path minute = movieOf(work, 3);
    fs::path cut = work / "whole" / "Minute.mkv";
    fs::create_directories(cut.parent_path());
    fs::copy_file(minute, cut);
    auto encodeStart = Clock::now();
    Tools::Output prepared = Tools::run(TELVANE_BINARY, {"prepare", cut.string()});
    double encodeSeconds = since(encodeStart);
    if (prepared.status != 0) {
        std::fprintf(stderr, "telvane prepare failed: %s\n", prepared.stderrText().c_str());
        return 1;
    }
    double speed = 60 / encodeSeconds;  // seconds of movie per second
    std::vector<double> fileStarts;
    for (int i = 0; i < runs; ++i) {
        if (!kodi->running() && !kodi->restart(why))
            std::fprintf(stderr, "Kodi did not start again: %s\n", why.c_str());
        // The prepared file under a name of its own each time, so no play resumes another.
        fs::path named = work / "whole" / ("Prepared " + std::to_string(i) + ".mp4");
        fs::create_symlink(cut.parent_path() / "Minute.mp4", named);
        auto started = Clock::now();
        test::PlayProcess play({named.string(), "--to", kodi->hostPort(), "--json"});
        if (auto took = untilPlaying(*kodi, started, 0, 60))
            fileStarts.push_back(*took);
        play.send("stop");
        play.wait(30);
    }
    double fileStart = median(fileStarts);

    std::string heading = "median of " + std::to_string(runs) + " runs, seconds";
    std::printf("%-58s %10s %10s\n", heading.c_str(), "20 min", "120 min");
    Figures figures[2];
    const int copies[2] = {60, 360};
    for (int k = 0; k < 2; ++k) {
        fs::path movie = movieOf(work, copies[k]);
        if (movie.empty())
            return 1;
        for (int i = 0; i < runs; ++i)
            streamOnce(*kodi, movie, copies[k] * 20.0, work, figures[k]);
        fs::remove(movie);
    }
    std::printf("%-58s %10.2f %10.2f\n", "streamed: choice to moving picture", median(figures[0].start),
        median(figures[1].start));
    std::printf("%-58s %10.2f %10.2f\n", "streamed: seek to 3/4 (not encoded) to moving picture", median(figures[0].seek),
        median(figures[1].seek));
    std::printf("%-58s %10.2f %10.2f\n", "whole file (encode scaled from 1 min, then start)",
        1200 / speed + fileStart, 7200 / speed + fileStart);
    std::printf("%-58s %10.2f %10s\n", "whole file: encode speed (x real time), start of the file", speed, "");
    std::printf("%-58s %10.2f\n", "", fileStart);
    std::printf("%-58s %10.2f\n", "ratio of streamed starts (120 min / 20 min)",
        median(figures[1].start) / median(figures[0].start));
    std::printf("%-58s %10.2f\n", "ratio of streamed far seeks (120 min / 20 min)",
        median(figures[1].seek) / median(figures[0].seek));
    for (int k = 0; k < 2; ++k) {
        std::printf("samples, %d min: start", copies[k] / 3);
        for (double value : figures[k].start)
            std::printf(" %.2f", value);
        std::printf("; seek");
        for (double value : figures[k].seek)
            std::printf(" %.2f", value);
        std::printf("\n");
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
