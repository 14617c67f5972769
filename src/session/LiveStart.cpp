// Starting a movie's live stream and joining it into the prepared file.
#include "session/LiveStart.h"

#include "prepare/PartFile.h"
#include "prepare/PathArgument.h"
#include "prepare/PrepareError.h"
#include "prepare/PreparerOutput.h"
#include "support/Diagnostics.h"
#include "support/Task.h"

#include <algorithm>
#include <cmath>

namespace telvane::LiveStart {

namespace fs = std::filesystem;

airplay::LiveStream::Options options(const StreamablePlan& found, const ToolPaths& tools, bool appleTV)
{
    constexpr double segment = 2;
    airplay::LiveStream::Options options;
    options.ffmpeg = *tools.ffmpeg;
    // A last segment of a few frames' length is mostly the audio's padding past the last
    // picture: no encoder run could make it, so the grid ends before it.
    double duration = found.info.duration;
    double tail = duration - std::floor(duration / segment) * segment;
    if (tail > 0 && tail < 0.25 && duration > segment)
        duration -= tail;
    options.grid = airplay::LiveGrid::make(duration, segment, std::nullopt);
    options.container = appleTV ? airplay::LiveStream::Container::fmp4 : airplay::LiveStream::Container::mpegts;
    options.codecs = "avc1.640028,mp4a.40.2";
    options.bandwidth = 14'000'000 + 192'000;
    auto video = found.info.video();
    if (video && video->width > 0 && video->height > 0) {
        // The live picture is at most 1080 lines high, keeping the shape.
        int height = std::min(video->height, 1080);
        int width = static_cast<int>(std::lround(video->width * static_cast<double>(height) / video->height / 2) * 2);
        options.resolution = std::pair{width, height};
    }
    const fs::path source = found.source;
    const int videoIndex = found.plan.videoIndex;
    const std::optional<int> audioIndex = found.plan.audioIndex;
    const bool fmp4 = appleTV;
    const int count = options.grid.count();
    options.encoderArguments = [source, videoIndex, audioIndex, fmp4, count, segment](const airplay::LiveStream::Run& run) {
        const int first = run.first;
        const int end = run.end;
        std::string s = std::to_string(static_cast<int>(segment));
        std::vector<std::string> a{"-nostdin", "-loglevel", "error", "-y", "-err_detect", "ignore_err"};
        if (first > 0)
            a.insert(a.end(), {"-ss", std::to_string(first * segment)});
        a.insert(a.end(), {"-i", pathArgument(source), "-map", "0:" + std::to_string(videoIndex)});
        if (audioIndex)
            a.insert(a.end(), {"-map", "0:" + std::to_string(*audioIndex)});
        if (end < count)
            a.insert(a.end(), {"-t", std::to_string((end - first) * segment)});
        a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-b:v", "10M", "-maxrate", "14M", "-bufsize",
            "20M", "-pix_fmt", "yuv420p", "-profile:v", "high", "-vf", "scale=-2:'min(1080,ih)'",
            "-force_key_frames", "expr:gte(t,n_forced*" + s + ")"});
        if (audioIndex)
            a.insert(a.end(), {"-c:a", "aac", "-b:a", "192k", "-ac", "2"});
        a.insert(a.end(), {"-output_ts_offset", std::to_string(first * segment + 1), "-f", "hls", "-hls_time", s,
            "-hls_list_size", "0", "-hls_playlist_type", "event", "-hls_flags", "independent_segments"});
        if (fmp4)
            a.insert(a.end(), {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", run.initName,
                "-hls_segment_options", "movflags=+frag_discont+negative_cts_offsets"});
        else
            a.insert(a.end(), {"-hls_segment_type", "mpegts"});
        a.insert(a.end(), {"-start_number", std::to_string(first), "-hls_segment_filename", run.segments.string(),
            run.playlist.string()});
        return a;
    };
    return options;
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
    airplay::LiveStream::Options made = options(*found, environment.tools, appleTV);
    found->ensureSpace(static_cast<double>(made.bandwidth) / 8, environment);
    made.folder = found->segmentFolder();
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
        const bool subtitles = plan && !plan->plan.subtitles.empty();
        // With subtitles the segments are joined beside the part file first, then copied into it with them.
        fs::path joined = subtitles ? fs::path(part.path().string() + ".joined.mp4") : part.path();
        if (!stream->join(joined, error))
            return error.empty() ? "ffmpeg could not join the segments" : error;
        if (subtitles) {
            std::string complaint = plan->addSubtitles(joined, part.path(), stop);
            std::error_code ignored;
            fs::remove(joined, ignored);
            if (!complaint.empty())
                return complaint;
        }
        // As a whole-file preparation leaves it: the fingerprint vouches for this very file.
        Preparer::Output::remember(fingerprint, prepared, part.path());
        try {
            part.install(prepared);
        } catch (...) {
            std::error_code ignored;
            fs::remove(Preparer::Output::fingerprintFile(prepared), ignored);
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
