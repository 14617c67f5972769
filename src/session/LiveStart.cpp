// Starting a movie's live stream and joining it into the prepared file.
#include "session/LiveStart.h"

#include "prepare/LiveEncoding.h"
#include "prepare/PartFile.h"
#include "prepare/PrepareError.h"
#include "prepare/PreparerOutput.h"
#include "prepare/SubtitleFlags.h"
#include "support/Diagnostics.h"
#include "support/Task.h"

#include <algorithm>
#include <cmath>

namespace telvane::LiveStart {

namespace fs = std::filesystem;

airplay::LiveStream::Options options(const StreamablePlan& found, const ToolPaths& tools, bool appleTV,
    const std::filesystem::path& folder, std::stop_token stop)
{
    constexpr double segment = 2;
    LiveEncoding::Choices choices;
    choices.segmentSeconds = segment;
    // HEVC only in fMP4, which Kodi-like receivers cannot seek in: only for an Apple TV.
    if (appleTV)
        choices.fastHevc = liveHevcEncoder(stop);
    LiveEncoding encoding = LiveEncoding::make(found.info, found.plan, choices);
    // A last segment of a few frames' length is mostly the audio's padding past the last
    // picture: no encoder run could make it, so the grid ends before it.
    double duration = found.info.duration;
    double tail = duration - std::floor(duration / segment) * segment;
    if (tail > 0 && tail < 0.25 && duration > segment)
        duration -= tail;

    airplay::LiveStream::Options options;
    options.folder = folder;
    options.ffmpeg = *tools.ffmpeg;
    options.grid = airplay::LiveGrid::make(duration, segment, encoding.frameRate);
    encoding.segments = options.grid.count();
    options.container = encoding.fragmented() ? airplay::LiveStream::Container::fmp4 : airplay::LiveStream::Container::mpegts;
    options.codecs = encoding.codecs();
    options.bandwidth = encoding.bandwidth();
    if (encoding.width > 0 && encoding.height > 0)
        options.resolution = std::pair{encoding.width, encoding.height};
    options.frameRate = encoding.frameRate;
    options.encoderArguments = [encoding, source = found.source](const airplay::LiveStream::Run& run) {
        return encoding.arguments(source, run.first, run.end, run.playlist, run.segments, run.initName);
    };
    return options;
}

// The plan's text subtitles as WebVTT renditions, converted into the stream's folder; a track
// ffmpeg cannot convert is left out (and logged), the movie plays on without it.
std::vector<airplay::LiveStream::SubtitleTrack> subtitles(const StreamablePlan& found, const ToolPaths& tools,
    const fs::path& folder, std::stop_token stop)
{
    std::vector<airplay::LiveStream::SubtitleTrack> tracks;
    if (found.plan.subtitles.empty())
        return tracks;
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    std::string error;
    for (LiveSubtitle& made : convertSubtitles(*tools.ffmpeg, found.source, found.plan, folder, error, stop))
        tracks.push_back({std::move(made.name), std::move(made.language), made.isDefault, made.isForced, made.isSDH,
            std::move(made.webvtt), std::move(made.fileLanguage)});
    if (!error.empty())
        logger().notice("live subtitles: " + error);
    return tracks;
}

Session::Streamed start(const Preparer::Environment& environment, const fs::path& movie, bool forceTranscode,
    bool begin, double at, bool appleTV, std::stop_token stop)
{
    std::optional<StreamablePlan> found = StreamablePlan::find(movie, forceTranscode, stop, environment);
    Session::Streamed streamed;
    if (!found)
        return streamed;
    streamed.streamable = true;
    if (!begin)
        return streamed;
    airplay::LiveStream::Options made = options(*found, environment.tools, appleTV, found->segmentFolder(), stop);
    found->ensureSpace(static_cast<double>(made.bandwidth) / 8, environment);
    made.subtitles = subtitles(*found, environment.tools, made.folder, stop);
    if (stop.stop_requested())
        throw CancellationError();
    std::string error;
    streamed.stream = airplay::LiveStream::start(std::move(made), at, error);
    if (!streamed.stream)
        throw std::runtime_error("Telvane couldn't start streaming this movie: " + error);
    streamed.result = {movie, std::string(note), found->plan.subtitleTitles()};
    streamed.prepared = found->prepared;
    streamed.fingerprint = found->fingerprint;
    streamed.plan = std::make_shared<const StreamablePlan>(std::move(*found));
    return streamed;
}

std::string join(const std::shared_ptr<airplay::LiveStream>& stream, const fs::path& prepared,
    const std::string& fingerprint, const std::shared_ptr<const StreamablePlan>& plan, std::stop_token stop)
{
    try {
        PartFile part(prepared);
        std::string error;
        const std::size_t wanted = plan ? plan->plan.subtitles.size() : 0;
        // The stream's join carries its WebVTT tracks; when a track could not be converted for the
        // stream, the segments are joined in the stream's folder and the subtitles taken from the
        // source instead, as the whole-file path takes them.
        const bool fromSource = wanted > 0 && stream->options().subtitles.size() != wanted;
        fs::path finished;  // the file about to become the prepared file
        if (fromSource) {
            fs::path joined = stream->options().folder / "joined-without-subtitles.mp4";
            if (!stream->join(joined, error))
                return error.empty() ? "ffmpeg could not join the segments" : error;
            std::string complaint = plan->addSubtitles(joined, part.path(), stop);
            std::error_code ignored;
            fs::remove(joined, ignored);
            if (!complaint.empty())
                return complaint;
            finished = part.path();
        } else {
            // The stream writes "<output>.part" (our locked part file, in place) and renames it to
            // output: what a run cut short leaves is the part file a later clean-up takes.
            fs::path output = part.path();
            output.replace_extension();
            if (!stream->join(output, error))
                return error.empty() ? "ffmpeg could not join the segments" : error;
            finished = output;
            if (wanted > 0) {
                // Only the plan's default subtitle is on: ffmpeg turns the first one on when none is.
                std::vector<bool> enabled;
                for (const auto& entry : plan->plan.subtitles)
                    enabled.push_back(entry.isDefault);
                if (std::string problem = SubtitleFlags::apply(finished, enabled); !problem.empty())
                    logger().error("subtitles: the default track could not be set in the prepared file: " + problem);
            }
        }
        // As a whole-file preparation leaves it: the fingerprint vouches for this very file.
        Preparer::Output::remember(fingerprint, prepared, finished);
        try {
            if (finished == part.path())
                part.install(prepared);
            else
                fs::rename(finished, prepared);
        } catch (...) {
            std::error_code ignored;
            fs::remove(Preparer::Output::fingerprintFile(prepared), ignored);
            fs::remove(finished, ignored);
            throw;
        }
    } catch (const std::exception& error) {
        return error.what();
    }
    std::error_code ignored;
    fs::remove_all(stream->options().folder, ignored);
    return {};
}

}  // namespace telvane::LiveStart
