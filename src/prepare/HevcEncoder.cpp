// Choosing the HEVC encoder by trial, and the arguments each encoder needs.
#include "prepare/HevcEncoder.h"

#include "prepare/HevcEncoderCache.h"
#include "prepare/Tools.h"
#include "support/Paths.h"
#include "support/Diagnostics.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace telvane {

namespace fs = std::filesystem;

namespace {

// A GPU driver that hangs must not hold up a preparation for long.
constexpr auto trialTimeLimit = std::chrono::seconds(15);

}  // namespace

// arguments() passes this name to ffmpeg as the video codec, and detected() writes it to the log.
std::string HevcEncoder::name() const
{
    switch (kind) {
    case Kind::videotoolbox:
        return "hevc_videotoolbox";
    case Kind::vaapi:
        return "hevc_vaapi";
    case Kind::nvenc:
        return "hevc_nvenc";
    case Kind::qsv:
        return "hevc_qsv";
    case Kind::x265:
        break;
    }
    return "libx265";
}

// These are output options, so they belong after the input on ffmpeg's command line, as in
// works(). Each encoder gets a 10-bit or 8-bit pixel format that goes with its profile, and the
// hvc1 tag that Apple's players expect for HEVC in MP4.
std::vector<std::string> HevcEncoder::arguments(bool tenBit, const std::string& bitrate) const
{
    std::vector<std::string> args;
    switch (kind) {
    case Kind::videotoolbox:
        // allow_sw lets VideoToolbox use its software encoder when no hardware one is available.
        args = {"-c:v", name(), "-b:v", bitrate, "-tag:v", "hvc1", "-allow_sw", "1"};
        if (tenBit)
            args.insert(args.end(), {"-profile:v", "main10", "-pix_fmt", "p010le"});
        else
            args.insert(args.end(), {"-pix_fmt", "nv12"});
        break;
    case Kind::vaapi:
        // Frames are decoded in memory and uploaded to the device in the format it encodes.
        args = {"-vaapi_device", device.string(), "-vf", tenBit ? "format=p010le|vaapi,hwupload" : "format=nv12|vaapi,hwupload",
            "-c:v", name(), "-b:v", bitrate, "-tag:v", "hvc1", "-profile:v", tenBit ? "main10" : "main"};
        break;
    case Kind::nvenc:
    case Kind::qsv:
        args = {"-c:v", name(), "-b:v", bitrate, "-tag:v", "hvc1", "-profile:v", tenBit ? "main10" : "main", "-pix_fmt",
            tenBit ? "p010le" : "nv12"};
        break;
    case Kind::x265:
        // x265 prints its own banner whatever ffmpeg's log level; keep standard error for errors.
        args = {"-c:v", name(), "-b:v", bitrate, "-tag:v", "hvc1", "-profile:v", tenBit ? "main10" : "main", "-pix_fmt",
            tenBit ? "yuv420p10le" : "yuv420p", "-x265-params", "log-level=error"};
        break;
    }
    return args;
}

// The order is the preference, since detect() takes the first candidate that works. The software
// encoder comes last as the fallback.
std::vector<HevcEncoder> HevcEncoder::candidates(const fs::path& renderNodeFolder)
{
    std::vector<HevcEncoder> list;
#ifdef __APPLE__
    list.push_back({Kind::videotoolbox, {}});
#else
    std::vector<fs::path> nodes;
    std::error_code error;
    // The error code keeps a missing or unreadable folder from throwing; the list then simply has
    // no VAAPI entries.
    for (auto it = fs::directory_iterator(renderNodeFolder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        // A prefix test: renderD128 is taken, card0 is not.
        if (it->path().filename().string().rfind("renderD", 0) == 0)
            nodes.push_back(it->path());
    }
    // Directory order is unspecified, so sorting makes the choice between several GPUs repeatable.
    std::sort(nodes.begin(), nodes.end());
    for (const fs::path& node : nodes)
        list.push_back({Kind::vaapi, node});
    list.push_back({Kind::nvenc, {}});
    list.push_back({Kind::qsv, {}});
#endif
    list.push_back({Kind::x265, {}});
    return list;
}

std::vector<HevcEncoder> HevcEncoder::candidates() { return candidates("/dev/dri"); }

// Encodes one generated black frame with the real encoder arguments and throws the result away, so
// the trial needs no input file and leaves no output. Success shows that driver, device and bit
// depth work together, which a list of built-in encoders would not.
bool HevcEncoder::works(const fs::path& ffmpeg, bool tenBit, std::stop_token stop) const
{
    std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
        "color=c=black:s=640x360:r=25:d=0.2", "-frames:v", "1"};
    auto video = arguments(tenBit, "5M");
    args.insert(args.end(), video.begin(), video.end());
    args.insert(args.end(), {"-f", "null", "-"});

    // Stop the trial at the time limit, or when the caller stops.
    std::stop_source trial;
    // Passes the caller's stop on to the trial, at once if it was already requested. The separate
    // source lets the watchdog end the trial without stopping the caller.
    std::stop_callback forward(stop, [&trial] { trial.request_stop(); });
    std::mutex lock;
    std::condition_variable_any finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        // The predicate covers a trial that finishes before this wait begins. wait_for returns
        // false only when `done` is still unset at the limit.
        if (!finished.wait_for(guard, trialTimeLimit, [&] { return done; }))
            trial.request_stop();
    });
    std::optional<Tools::Output> output;
    try {
        // If ffmpeg cannot be started, the system_error leaves `output` empty and the encoder
        // counts as not working.
        output = Tools::run(ffmpeg, args, {}, trial.get_token(), Tools::RunOptions{1.0});
    } catch (const std::system_error&) {
    }
    {
        std::lock_guard guard(lock);
        // Set under the lock, so the change cannot slip in between the watchdog's check and its
        // sleep and be missed until the limit.
        done = true;
    }
    finished.notify_all();
    // The thread uses local variables by reference, so it must end before they go out of scope.
    watchdog.join();
    // A trial that was stopped, by time limit or caller, counts as failed even if ffmpeg exited
    // with status 0.
    return output && output->status == 0 && !trial.stop_requested();
}

HevcEncoder HevcEncoder::detect(const fs::path& ffmpeg, bool tenBit, const std::vector<HevcEncoder>& candidates,
    std::stop_token stop)
{
    for (const HevcEncoder& candidate : candidates) {
        if (stop.stop_requested())
            break;
        if (candidate.works(ffmpeg, tenBit, stop))
            return candidate;
    }
    // Reached when no candidate worked or when the caller stopped, so x265 returned from here has
    // not necessarily passed a trial.
    return HevcEncoder{Kind::x265, {}};
}

namespace {

// The answers of this process, one per bit depth.
struct Detected {
    std::mutex lock;
    std::optional<HevcEncoderCache::Found> found[2];  // guarded by lock
};

Detected& detectedAnswers()
{
    static Detected answers;
    return answers;
}

HevcEncoderCache standardCache() { return {Paths::cacheHome() / "Telvane" / "hevc-encoders.json", "/dev/dri"}; }

}  // namespace

HevcEncoder HevcEncoder::detected(bool tenBit)
{
    Detected& answers = detectedAnswers();
    // Held during the whole search, so a second caller waits for the first one's answer instead of
    // searching as well.
    std::lock_guard guard(answers.lock);
    auto& found = answers.found[tenBit ? 1 : 0];
    if (!found) {
        if (const auto& ffmpeg = Tools::ffmpeg())
            found = standardCache().find(*ffmpeg, tenBit);
        else
            found = HevcEncoderCache::Found{};
        std::string device = found->encoder.device.empty() ? "" : " on " + found->encoder.device.string();
        logger().notice(std::string("HEVC encoder for ") + (tenBit ? "10-bit" : "8-bit") + " video: " +
            found->encoder.name() + device + (found->kept ? " (kept from an earlier run)" : ""));
    }
    return found->encoder;
}

bool HevcEncoder::forget(bool tenBit)
{
    Detected& answers = detectedAnswers();
    std::lock_guard guard(answers.lock);
    auto& found = answers.found[tenBit ? 1 : 0];
    // Read before the reset below erases it. It is true only if this process had an answer and
    // that answer came from an earlier run.
    bool wasKept = found && found->kept;
    found.reset();
    // The stored answer has to go too, or the next detected() could get the same encoder back from
    // the cache.
    if (const auto& ffmpeg = Tools::ffmpeg())
        standardCache().forget(*ffmpeg, tenBit);
    return wasKept;
}

}  // namespace telvane
