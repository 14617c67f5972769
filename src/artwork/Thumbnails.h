// The scrub-thumbnail strip of one movie: a JPEG every `interval` seconds, made once with
// ffmpeg from key frames and kept in $XDG_CACHE_HOME/Telvane/Thumbs/{key} with a manifest.
//
//   auto strip = Thumbnails::existing(movie);
//   if (!strip) strip = co_await Thumbnails::generate(tools, movie);
//   if (strip) preview = strip->image(754.6);   // loaded from disk once, then kept
//
// Main thread only: generate is a task that awaits its slow steps on worker threads.
#pragma once

#include "prepare/ToolPaths.h"
#include "support/Image.h"
#include "support/Task.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvane {

class Thumbnails {
public:
    // strip.json: {"interval":24,"count":300}
    struct Manifest {
        double interval = 0;
        std::int64_t count = 0;
        bool operator==(const Manifest&) const = default;
    };

    Thumbnails(std::filesystem::path folder, double interval, std::int64_t count);

    // The strip folder of a source (not created).
    static std::filesystem::path folder(const std::filesystem::path& source);
    // The strip already in the cache; null when its manifest is missing or unusable.
    static std::shared_ptr<Thumbnails> existing(const std::filesystem::path& source);
    // Makes the strip anew; null when none could be made. Ends with CancellationError when the
    // awaiting task is cancelled.
    static Task<std::shared_ptr<Thumbnails>> generate(ToolPaths tools, std::filesystem::path source);

    // The frame for a time: frame n covers [(n-1) * interval, n * interval), clamped to the strip.
    // Null when that frame's file is missing or unreadable.
    std::shared_ptr<const Image> image(double at);
    std::int64_t frameNumber(double at) const;

    const std::filesystem::path& folder() const { return folder_; }
    double interval() const { return interval_; }
    std::int64_t count() const { return count_; }

    // Seconds between frames: one frame in 300 of the movie, at least every 5 seconds.
    static double intervalFor(double duration);
    // Null when the text is not a manifest, its count is under 1 or its interval is not positive.
    static std::optional<Manifest> decodeManifest(std::string_view text);
    static std::string encodeManifest(const Manifest& manifest);
    // The ffmpeg arguments of one attempt, with or without hardware decoding, from key frames
    // only or (for a movie with too few of them) from every frame. With `keyFramesByIndex`
    // (Poster::Probe) the demuxer leaves the other packets out; otherwise the decoder gets them
    // all, and skips them faster on slice threads than on frame threads. Both give the same
    // frames as the plain command.
    static std::vector<std::string> ffmpegArguments(const std::filesystem::path& source,
        const std::filesystem::path& folder, double interval, bool isHDR, bool hardware, bool keyFramesOnly = true,
        bool keyFramesByIndex = false);
    // The frames a strip of a movie of `duration` seconds has when every frame can be used.
    static std::int64_t expectedCount(double duration, double interval);

private:
    std::filesystem::path folder_;
    double interval_;
    std::int64_t count_;
    std::map<std::int64_t, std::shared_ptr<const Image>> cache_;  // frames loaded so far
};

}  // namespace telvane
