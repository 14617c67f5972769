// Poster frames and the duration/HDR probe, on ffprobe and ffmpeg child processes.
#include "artwork/Poster.h"

#include "prepare/ProbeJson.h"
#include "prepare/Tools.h"
#include "support/Diagnostics.h"
#include "support/HeldFile.h"
#include "support/Paths.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace telvane::Poster {

namespace fs = std::filesystem;

namespace {

std::mutex toolLock;
std::optional<ToolPaths> toolOverride;  // guarded by toolLock

// The probe answers of this run, shared by every thread that probes.
struct ProbeCache {
    std::mutex lock;
    std::map<fs::path, Probe> entries;  // guarded by lock
};

ProbeCache& probeCache()
{
    static ProbeCache cache;
    return cache;
}

fs::path absolutePath(const fs::path& path)
{
    if (path.is_absolute())
        return path;
    std::error_code ignored;
    fs::path made = fs::absolute(path, ignored);
    return made.empty() ? path : made;
}

std::string formatFixed(double value, int decimals)
{
    char text[512];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

// The members of ffprobe's answer that we read: a member may be missing or null, but one of the
// wrong type makes the whole answer unreadable.
std::optional<Probe> decodeProbe(std::string_view text)
{
    using ProbeJson::Json;
    try {
        const Json root = ProbeJson::parse(text);
        std::optional<std::string> transfer;
        if (const Json* streams = ProbeJson::optional(root, "streams")) {
            ProbeJson::expectArray(*streams, "streams");
            for (size_t i = 0; i < streams->size(); ++i) {
                const std::string where = "streams[" + std::to_string(i) + "]";
                ProbeJson::expectObject((*streams)[i], where);
                auto value = ProbeJson::optionalText((*streams)[i], "color_transfer", where);
                if (i == 0)
                    transfer = std::move(value);
            }
        }
        std::optional<std::string> duration;
        if (const Json* format = ProbeJson::optional(root, "format")) {
            ProbeJson::expectObject(*format, "format");
            duration = ProbeJson::optionalText(*format, "duration", "format");
        }
        return Probe{ProbeJson::decimalNumber(duration), transfer == "smpte2084" || transfer == "arib-std-b67"};
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// A name no other capture uses at the same time, in this process or another.
fs::path temporaryPosterFile(const fs::path& source)
{
    static std::atomic<unsigned> counter{0};
    std::string name = sourceKey(source) + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part.jpg";
    return folder() / name;
}

}  // namespace

ToolPaths toolPaths()
{
    {
        std::lock_guard guard(toolLock);
        if (toolOverride)
            return *toolOverride;
    }
    return {Tools::ffmpeg(), Tools::ffprobe()};
}

void setToolPathsForTesting(std::optional<ToolPaths> paths)
{
    std::lock_guard guard(toolLock);
    toolOverride = std::move(paths);
}

std::string sourceKey(const fs::path& source)
{
    const std::string path = absolutePath(source).lexically_normal().string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(path.data(), path.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 12)
        throw std::runtime_error("SHA-256 is not available");
    static constexpr char hex[] = "0123456789abcdef";
    std::string key;
    for (int i = 0; i < 12; ++i) {
        key += hex[digest[i] >> 4];
        key += hex[digest[i] & 0xf];
    }
    return key;
}

fs::path folder()
{
    fs::path posters = Paths::cacheHome() / "Telvane" / "Posters";
    std::error_code ignored;
    fs::create_directories(posters, ignored);
    return posters;
}

fs::path url(const fs::path& source) { return folder() / (sourceKey(source) + ".jpg"); }

Probe readProbeAnswer(std::string_view json) { return decodeProbe(json).value_or(Probe{}); }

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

Probe probeBlocking(const fs::path& source, std::stop_token stop)
{
    const fs::path key = absolutePath(source).lexically_normal();
    ProbeCache& cache = probeCache();
    {
        std::lock_guard guard(cache.lock);
        if (auto found = cache.entries.find(key); found != cache.entries.end())
            return found->second;
    }

    auto ffprobe = toolPaths().ffprobe;
    if (!ffprobe)
        return {};  // not kept: a later probe may find the tool
    if (stop.stop_requested())
        return {};

    Probe result;
    try {
        auto output = Tools::run(*ffprobe,
            {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=color_transfer:format=duration", "-of",
                "json", absolutePath(source).string()},
            {}, stop);
        result = readProbeAnswer(output.stdout);
    } catch (const std::system_error&) {
        result = {};
    }
    // A stopped ffprobe says nothing about the file; keeping its answer would hide the real one.
    if (stop.stop_requested())
        return {};

    std::lock_guard guard(cache.lock);
    // When two threads probed the same file at once, the first answer stays.
    return cache.entries.try_emplace(key, result).first->second;
}

bool grabBlocking(const fs::path& source, double at, int width, int quality, const fs::path& to, std::stop_token stop)
{
    auto ffmpeg = toolPaths().ffmpeg;
    if (!ffmpeg)
        return false;
    Probe info = probeBlocking(source, stop);
    if (stop.stop_requested())
        return false;

    std::string filter = info.isHDR ? std::string(toneMapChain) : std::string();
    filter += "scale=" + std::to_string(width) + ":-2:flags=lanczos,format=yuvj420p";
    try {
        auto output = Tools::run(*ffmpeg,
            {"-v", "error", "-ss", seekArgument(at), "-i", absolutePath(source).string(), "-an", "-sn", "-frames:v", "1",
                "-vf", filter, "-q:v", std::to_string(quality), "-y", absolutePath(to).string()},
            {}, stop);
        if (output.status != 0)
            return false;
    } catch (const std::system_error&) {
        return false;
    }
    std::error_code error;
    return fs::exists(to, error);
}

bool captureFromSourceBlocking(const fs::path& source, std::optional<double> at, std::stop_token stop)
{
    if (!toolPaths().ffmpeg)
        return false;
    double time = at.value_or(0);
    if (!(time >= 5))
        time = captureTime(time, probeBlocking(source, stop).duration);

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
    bool grabbed = grabBlocking(source, time, 1280, 3, temporary, stop);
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

// Each worker function is a named object moved into background(): GCC 12 destroys a
// temporary function object in a co_await operand twice.

Task<Probe> probe(fs::path source)
{
    auto work = [source](std::stop_token stop) { return probeBlocking(source, stop); };
    co_return co_await background(std::move(work));
}

Task<bool> grab(fs::path source, double at, int width, int quality, fs::path to)
{
    auto work = [source, at, width, quality, to](std::stop_token stop) {
        return grabBlocking(source, at, width, quality, to, stop);
    };
    co_return co_await background(std::move(work));
}

Task<bool> captureFromSource(fs::path source, std::optional<double> at)
{
    auto work = [source, at](std::stop_token stop) { return captureFromSourceBlocking(source, at, stop); };
    co_return co_await background(std::move(work));
}

}  // namespace telvane::Poster
