// Finding a streamable plan as the preparer finds its plan.
#include "prepare/StreamablePlan.h"

#include "prepare/MediaProbe.h"
#include "prepare/PathArgument.h"
#include "prepare/SidecarCopies.h"
#include "prepare/SubtitleFlags.h"
#include "prepare/Tools.h"
#include "prepare/PrepareError.h"
#include "prepare/PrepareStage.h"
#include "prepare/PreparerOutput.h"
#include "subtitles/Sidecar.h"
#include "support/FileNames.h"
#include "support/Task.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvane {

namespace fs = std::filesystem;

// Works out whether a movie can be streamed while it is being encoded, and carries what the later
// steps need. find probes the source, makes the plan from the probe and the sidecars, and returns
// nothing when the receiver path does not stream or a fresh prepared file will do. The value it
// returns keeps the plan, the prepared path and the fingerprint together. From these, ensureSpace
// checks the volume, segmentFolder derives a stable folder name, and addSubtitles builds the final
// MP4 once the segments are joined.
std::optional<StreamablePlan> StreamablePlan::find(const fs::path& source, bool forceTranscode, std::stop_token stop,
    const Preparer::Environment& environment)
{
    const auto& ffprobe = environment.tools.ffprobe;
    if (!environment.tools.ffmpeg || !ffprobe)
        throw PrepareError::toolsMissing();
    std::error_code error;
    // The error_code overload returns false for a missing path where the other would throw, so a
    // missing file, a folder and a denied read all end as the same PrepareError.
    if (!fs::is_regular_file(source, error) || ::access(source.c_str(), R_OK) != 0)
        throw PrepareError::unreadable();
    MediaInfo info = MediaProbe::probe(source, *ffprobe, stop);
    // Cancellation must not end as nullopt, which tells the caller to take the whole-file path.
    if (stop.stop_requested())
        throw CancellationError();
    if (environment.probed)
        environment.probed(source, info);
    std::vector<Sidecar> sidecars = Sidecar::find(source);
    Plan plan = Plan::make(info, sidecars, forceTranscode);
    // The hook runs before the receiver path and the fingerprint are worked out, so both describe
    // the adjusted plan.
    if (environment.adjustPlan)
        environment.adjustPlan(plan);
    if (!PrepareStage::receiverPath(plan).streams)
        return std::nullopt;
    fs::path prepared = Preparer::Output::location(source);
    std::string fingerprint = Preparer::Output::fingerprint(source, plan.sidecars, plan);
    // A forced transcode skips this test and streams even beside a fresh file.
    if (!forceTranscode && Preparer::Output::isFresh(prepared, fingerprint))
        return std::nullopt;
    return StreamablePlan{source, std::move(info), std::move(plan), std::move(prepared), std::move(fingerprint)};
}

void StreamablePlan::ensureSpace(double bytesPerSecond, const Preparer::Environment& environment) const
{
    std::optional<std::int64_t> available;
    if (environment.availableSpace) {
        available = environment.availableSpace(prepared.parent_path());
    } else {
        std::error_code error;
        fs::space_info space = fs::space(prepared.parent_path(), error);
        if (!error && space.available != static_cast<std::uintmax_t>(-1))
            available = static_cast<std::int64_t>(space.available);
    }
    // 7200 seconds at 1,000,000 bytes per second need about 8.64 GB. Exactly that much free space
    // passes.
    auto needed = static_cast<std::int64_t>(1.2 * info.duration * bytesPerSecond);
    if (available && *available < needed)
        throw PrepareError::notEnoughSpace(needed, *available);
}

std::string StreamablePlan::addSubtitles(const fs::path& joined, const fs::path& output, std::stop_token stop) const
{
    // Inputs as the plan numbers them (the source, then sidecar k as k + 1), the joined file last.
    SidecarCopies copies;
    Plan run = plan;
    copies.convert(run);
    std::vector<std::string> args{"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", pathArgument(source)};
    for (const Sidecar& sidecar : run.sidecars) {
        // An ffmpeg input option applies to the next -i, so the character set has to stand before
        // its sidecar.
        if (sidecar.encoding && !sidecar.encoding->starts_with("UTF-16"))
            args.insert(args.end(), {"-sub_charenc", *sidecar.encoding});
        args.insert(args.end(), {"-i", pathArgument(sidecar.url)});
    }
    // With two sidecars the source is input 0, the sidecars are 1 and 2, and the joined file is 3.
    // The "?" lets a movie without sound through.
    const std::string last = std::to_string(run.sidecars.size() + 1);
    args.insert(args.end(), {"-i", pathArgument(joined), "-map", last + ":v", "-map", last + ":a?"});
    for (const auto& entry : run.subtitles) {
        if (const auto* embedded = std::get_if<Plan::Subtitle::Embedded>(&entry.source))
            args.insert(args.end(), {"-map", "0:" + std::to_string(embedded->index)});
        else
            args.insert(args.end(), {"-map", std::to_string(std::get<Plan::Subtitle::FromSidecar>(entry.source).inputIndex) + ":0"});
    }
    args.insert(args.end(), {"-c:v", "copy", "-c:a", "copy", "-c:s", "mov_text"});
    for (size_t i = 0; i < run.subtitles.size(); ++i) {
        const auto& entry = run.subtitles[i];
        // This i counts output subtitle streams, so it fits only while this loop and the -map loop
        // walk run.subtitles in the same order.
        std::string stream = "-metadata:s:s:" + std::to_string(i);
        if (entry.language)
            args.insert(args.end(), {stream, "language=" + *entry.language});
        if (entry.title)
            args.insert(args.end(), {stream, "title=" + *entry.title, stream, "handler_name=" + *entry.title});
        std::string flags = entry.isDefault ? "default" : "";
        if (entry.isForced)
            flags += flags.empty() ? "forced" : "+forced";
        // An explicit "0" clears the disposition that ffmpeg would otherwise carry over from the
        // input stream.
        args.insert(args.end(), {"-disposition:s:" + std::to_string(i), flags.empty() ? "0" : flags});
    }
    args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", pathArgument(output)});
    Tools::Output done = Tools::run(*Tools::ffmpeg(), args, {}, stop);
    // An empty result means success, so a failure with nothing on stderr needs a text of its own.
    if (done.status != 0 || done.signal)
        return lastLines(done.stderrText(), 4).empty() ? "ffmpeg could not add the subtitles" : lastLines(done.stderrText(), 4);
    std::vector<bool> enabled;
    for (const auto& entry : run.subtitles)
        enabled.push_back(entry.isDefault);
    if (std::string problem = SubtitleFlags::apply(output, enabled); !problem.empty())
        return problem;
    return {};
}

fs::path StreamablePlan::segmentFolder() const
{
    // FNV-1a: the same fingerprint names the same folder in every version of the program.
    std::uint64_t hash = 14695981039346656037ull;
    // The unsigned byte avoids sign extension, and the product wraps modulo 2^64. Swapping the XOR
    // and the multiplication would rename existing folders.
    for (unsigned char byte : fingerprint) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return prepared.parent_path() / FileNames::fitted(prepared.filename().string(), "." + std::string(hex) + ".segments", ".");
}

}  // namespace telvane
