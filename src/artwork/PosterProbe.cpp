// The duration/HDR probe on an ffprobe child process, with the run's cache of answers.
#include "artwork/PosterProbe.h"

#include "prepare/ProbeJson.h"
#include "prepare/Tools.h"
#include "support/Paths.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace telvane::Poster {

namespace fs = std::filesystem;

namespace {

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

// The members of ffprobe's answer that we read: a member may be missing or null, but one of the
// wrong type makes the whole answer unreadable.
std::optional<Probe> decodeProbe(std::string_view text)
{
    using ProbeJson::Json;
    try {
        const Json root = ProbeJson::parse(text);
        std::optional<std::string> transfer;
        std::optional<int> reordered;
        if (const Json* streams = ProbeJson::optional(root, "streams")) {
            ProbeJson::expectArray(*streams, "streams");
            for (size_t i = 0; i < streams->size(); ++i) {
                const std::string where = "streams[" + std::to_string(i) + "]";
                ProbeJson::expectObject((*streams)[i], where);
                auto value = ProbeJson::optionalText((*streams)[i], "color_transfer", where);
                auto delay = ProbeJson::optionalInt((*streams)[i], "has_b_frames", where);
                if (i == 0) {
                    transfer = std::move(value);
                    reordered = delay;
                }
            }
        }
        std::optional<std::string> duration;
        std::optional<std::string> container;
        if (const Json* format = ProbeJson::optional(root, "format")) {
            ProbeJson::expectObject(*format, "format");
            duration = ProbeJson::optionalText(*format, "duration", "format");
            container = ProbeJson::optionalText(*format, "format_name", "format");
        }
        return Probe{ProbeJson::decimalNumber(duration), isHdrTransfer(transfer),
            reordered == 0 && container && isIsoContainer(*container)};
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

}  // namespace

bool isHdrTransfer(const std::optional<std::string>& transfer)
{
    return transfer == "smpte2084" || transfer == "arib-std-b67";
}

bool isIsoContainer(std::string_view formatNames)
{
    MediaInfo info;
    info.container = formatNames;  // "mov,mp4,m4a,3gp,3g2,mj2"
    return info.isAppleContainer();
}

Probe probeOf(const MediaInfo& info)
{
    // The poster's own probe asks for stream v:0: the first video stream, cover pictures too.
    for (const MediaInfo::Stream& stream : info.streams) {
        if (stream.kind != MediaInfo::Stream::Kind::video)
            continue;
        return {info.duration, isHdrTransfer(stream.colorTransfer),
            stream.reorderDepth == 0 && isIsoContainer(info.container)};
    }
    return {info.duration, false, false};
}

void remember(const fs::path& source, const Probe& known)
{
    ProbeCache& cache = probeCache();
    std::lock_guard guard(cache.lock);
    cache.entries.insert_or_assign(Paths::absolute(source).lexically_normal(), known);
}

Probe readProbeAnswer(std::string_view json) { return decodeProbe(json).value_or(Probe{}); }

Probe probeBlocking(const ToolPaths& tools, const fs::path& source, std::stop_token stop)
{
    const fs::path key = Paths::absolute(source).lexically_normal();
    ProbeCache& cache = probeCache();
    {
        std::lock_guard guard(cache.lock);
        if (auto found = cache.entries.find(key); found != cache.entries.end())
            return found->second;
    }

    const auto& ffprobe = tools.ffprobe;
    if (!ffprobe)
        return {};  // not kept: a later probe may find the tool
    if (stop.stop_requested())
        return {};

    Probe result;
    try {
        auto output = Tools::run(*ffprobe,
            {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=color_transfer,has_b_frames:format=duration,format_name", "-of",
                "json", Paths::absolute(source).string()},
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

Task<Probe> probe(ToolPaths tools, fs::path source)
{
    auto work = [tools, source](std::stop_token stop) { return probeBlocking(tools, source, stop); };
    co_return co_await background(work);
}

}  // namespace telvane::Poster
