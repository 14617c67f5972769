// Poster frames on ffmpeg child processes, cached under the source key.
#include "artwork/Poster.h"

#include "prepare/Tools.h"
#include "support/Diagnostics.h"
#include "support/HeldFile.h"
#include "support/Paths.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <system_error>
#include <unistd.h>

namespace telvane::Poster {

namespace fs = std::filesystem;

namespace {

std::string formatFixed(double value, int decimals)
{
    char text[512];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

// A name no other capture uses at the same time, in this process or another.
fs::path temporaryPosterFile(const fs::path& source)
{
    static std::atomic<unsigned> counter{0};
    std::string name = sourceKey(source) + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part.jpg";
    return folder() / name;
}

}  // namespace

fs::path folder()
{
    fs::path posters = Paths::cacheHome() / "Telvane" / "Posters";
    std::error_code ignored;
    fs::create_directories(posters, ignored);
    return posters;
}

fs::path url(const fs::path& source) { return folder() / (sourceKey(source) + ".jpg"); }

double captureTime(std::optional<double> at, double duration)
{
    double time = at.value_or(0);
    if (time >= 5)
        return time;
    if (duration == 0)
        return 60;
    return std::min(300.0, duration * 8 / 100);
}

std::string seekArgument(double at) { return formatFixed(at > 0 ? at : 0.0, 2); }

std::string wholeSeconds(double seconds) { return formatFixed(std::trunc(seconds) + 0.0, 0); }

bool grabBlocking(const ToolPaths& tools, const fs::path& source, double at, int width, int quality, const fs::path& to,
    std::stop_token stop, const std::optional<Probe>& known)
{
    const auto& ffmpeg = tools.ffmpeg;
    if (!ffmpeg)
        return false;
    Probe info = known ? *known : probeBlocking(tools, source, stop);
    if (stop.stop_requested())
        return false;

    std::string filter = info.isHDR ? std::string(toneMapChain) : std::string();
    filter += "scale=" + std::to_string(width) + ":-2:flags=lanczos,format=yuvj420p";
    try {
        auto output = Tools::run(*ffmpeg,
            {"-v", "error", "-ss", seekArgument(at), "-i", Paths::absolute(source).string(), "-an", "-sn",
                "-frames:v", "1", "-vf", filter, "-q:v", std::to_string(quality), "-y", Paths::absolute(to).string()},
            {}, stop);
        if (output.status != 0)
            return false;
    } catch (const std::system_error&) {
        return false;
    }
    std::error_code error;
    return fs::exists(to, error);
}

bool captureFromSourceBlocking(const ToolPaths& tools, const fs::path& source, std::optional<double> at,
    std::stop_token stop, const std::optional<Probe>& known)
{
    if (!tools.ffmpeg)
        return false;
    double time = at.value_or(0);
    if (!(time >= 5))
        time = captureTime(time, (known ? *known : probeBlocking(tools, source, stop)).duration);

    const fs::path poster = url(source);
    // Leftovers of captures that were killed go now; a capture still running holds its own.
    HeldFile::sweep(poster.parent_path(), ".part.jpg");
    std::optional<HeldFile> held = HeldFile::create(temporaryPosterFile(source));
    if (!held)
        return false;
    const fs::path& temporary = held->path();
    std::error_code ignored;
    // The held file exists from the start: only a frame written into it counts.
    std::error_code sizeError;
    bool grabbed = grabBlocking(tools, source, time, 1280, 3, temporary, stop, known);
    if (!grabbed || fs::file_size(temporary, sizeError) == 0 || sizeError) {
        fs::remove(temporary, ignored);
        return false;
    }
    // Renaming over the old poster replaces it in one step, so a failure keeps the old one.
    std::error_code error;
    fs::rename(temporary, poster, error);
    if (error) {
        fs::remove(temporary, ignored);
        return false;
    }
    logger().notice("poster (ffmpeg): frame at " + wholeSeconds(time) + "s saved for " + source.filename().string());
    return true;
}

// Each worker function is a named object handed to background(): GCC 12 destroys a
// temporary function object in a co_await operand twice.

Task<bool> grab(ToolPaths tools, fs::path source, double at, int width, int quality, fs::path to,
    std::optional<Probe> known)
{
    auto work = [tools, source, at, width, quality, to, known](std::stop_token stop) {
        return grabBlocking(tools, source, at, width, quality, to, stop, known);
    };
    co_return co_await background(work);
}

Task<bool> captureFromSource(ToolPaths tools, fs::path source, std::optional<double> at, std::optional<Probe> known)
{
    auto work = [tools, source, at, known](std::stop_token stop) {
        return captureFromSourceBlocking(tools, source, at, stop, known);
    };
    co_return co_await background(work);
}

}  // namespace telvane::Poster
