// A movie streamed to a receiver while it is being encoded: an HLS playlist of the whole movie,
// written at once, whose segments an encoder makes on demand. The media server answers the
// receiver's requests through fetch(), which holds a segment request until that segment exists.
//
//   LiveStream::Options options{.folder = work, .grid = LiveGrid::make(5400, 2, 25), ...};
//   options.encoderArguments = [&](const LiveStream::Run& run) { return liveArguments(...); };
//   auto stream = LiveStream::start(std::move(options), resumeAt, error);
//   std::string url = server->registerStream(stream, error);  // .../<token>/master.m3u8
//   stream->observe([&] { show(stream->status()); });       // on any thread
//
// Thread-safe. One encoder run at a time on the machine (a second stream, in this process or
// another, waits for the first's run to end); every run is a child process the stream kills when it stops or is destroyed.
// The folder keeps a list of the finished segments ("finished"): a later stream of the same
// identity, grid and container in the same folder starts with them.
#pragma once

#include "support/Observable.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvane::airplay {

// The fixed segment grid: segment k covers movie time [k·S, (k+1)·S).
struct LiveGrid {
    double segmentSeconds = 2;
    double duration = 0;          // seconds, from the probe
    std::vector<double> lengths;  // EXTINF of every segment; size() is the segment count

    // `frameRate`, when the source has a constant one, puts each boundary on the first frame at
    // or after k·S.
    static LiveGrid make(double duration, double segmentSeconds, std::optional<double> frameRate);
    int count() const { return static_cast<int>(lengths.size()); }
    // The segment that holds movie time `seconds` (clamped to the grid).
    int segmentAt(double seconds) const;
};

class LiveStream {
public:
    enum class Container { mpegts, fmp4 };

    struct SubtitleTrack {
        std::string name;                // as a menu shows it
        std::optional<std::string> language;  // BCP-47 ("en")
        bool isDefault = false;
        bool isForced = false;
        bool isSDH = false;
        std::filesystem::path webvtt;    // the whole track as one WebVTT file, made beforehand
        std::optional<std::string> fileLanguage;  // ISO 639-2 ("eng"), for the joined MP4
    };

    // One encoder run. It writes files of its own; the stream takes each segment over (renames
    // it) once the run's playlist lists it, so a run never touches a finished segment.
    struct Run {
        int first = 0;                   // segments [first, end)
        int end = 0;
        int index = 0;                   // of the run in this stream, from 0
        std::filesystem::path playlist;  // the muxer's output: "<folder>/run3.m3u8"
        std::filesystem::path segments;  // -hls_segment_filename: "<folder>/run3-%d.ts"
        std::string initName;            // -hls_fmp4_init_filename (fMP4): "run3-init.mp4"
    };

    struct Options {
        std::filesystem::path folder;    // where segments go; created; the stream owns what it writes
        std::filesystem::path ffmpeg;
        LiveGrid grid;
        Container container = Container::mpegts;
        std::string codecs;              // for CODECS: "avc1.640028,mp4a.40.2"
        std::int64_t bandwidth = 0;      // bits per second, the peak
        std::optional<std::pair<int, int>> resolution;
        std::optional<double> frameRate;
        std::vector<SubtitleTrack> subtitles;
        // ffmpeg's arguments (after the program name) for one run of the hls muxer: segments
        // [first, end) named by `segments` (-start_number first), its own playlist `playlist`.
        std::function<std::vector<std::string>(const Run& run)> encoderArguments;
        // Segments made first, in a short run, before any other: receivers read them before
        // they seek (resume).
        int leadingSegments = 2;
        // What the segments are made from and how (the source's fingerprint, the encoding):
        // segments an earlier stream left in `folder` are used only when it matches.
        std::string identity;
    };

    struct Status {
        int segments = 0;                // of the grid; fewer once runs found the source ends sooner
        int finished = 0;                // segments that exist
        // The finished segments as [first, end) ranges in order, for a timeline.
        std::vector<std::pair<int, int>> finishedRanges;
        bool complete() const { return segments > 0 && finished == segments; }
        // The encoder made the last three segments slower than real time (below 1.1×).
        bool fallingBehind = false;
        // Set once the stream gave up (three failed runs at one segment): ffmpeg's error.
        std::optional<std::string> failure;
    };

    // What fetch() hands the server for one name.
    struct Body {
        std::string contentType;         // "application/vnd.apple.mpegurl", "video/mp2t", ...
        std::optional<std::string> text; // a playlist or WebVTT segment, made in memory
        std::filesystem::path file;      // else a finished segment on disk
    };

    // Writes the playlists, starts the first run (the leading segments, then from `startAt`
    // seconds). Null with `error` set when the folder cannot be made or there is no room.
    static std::shared_ptr<LiveStream> start(Options options, double startAt, std::string& error);
    ~LiveStream();  // stops the encoder and waits for it
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    // The body for a request path below the token ("master.m3u8", "video.m3u8", "seg12.ts",
    // "init.mp4", "subs/0.m3u8", "subs/0/12.vtt"). Blocks until that segment exists, the
    // stream stops or `deadline` passes; absent for unknown names, a stopped stream or the
    // deadline (the server then closes the connection without an answer).
    std::optional<Body> fetch(std::string_view name, std::chrono::steady_clock::time_point deadline);

    Status status() const;
    // Every change of status, on the thread that made it.
    [[nodiscard]] Subscription observe(std::function<void()> observer);

    // Stops the encoder for good and waits for it; held requests end. Segments stay on disk.
    // From an observer it only asks (the encoder ends soon after).
    void stop();
    // Once every segment exists: joins them into one MP4 at `output` (with the index at the
    // front, the subtitles as text tracks; written beside it as "<output>.part" and renamed), then removes the segments;
    // fetch() then has no segments to give. False with `error` set when ffmpeg fails or stop()
    // ends it. Blocks while ffmpeg remuxes.
    bool join(const std::filesystem::path& output, std::string& error);

    const Options& options() const { return options_; }
    // The lock file all Telvane processes of the user hold while an encoder run goes:
    // $XDG_RUNTIME_DIR/telvane/live-encoder.lock, else in the cache folder.
    static std::filesystem::path encoderLockFile();

private:
    explicit LiveStream(Options options);
    struct State;
    Options options_;
    std::unique_ptr<State> state_;
};

}  // namespace telvane::airplay
