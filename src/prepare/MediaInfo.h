// What a movie file holds, as far as preparing it for the Apple TV needs to know.
// Plain values; made by MediaProbe from ffprobe's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvane {

struct MediaInfo {
    struct Stream {
        enum class Kind { video, audio, subtitle, other };

        int index = 0;  // the number in ffmpeg's "0:{index}" stream specifiers
        Kind kind = Kind::other;
        std::string codec = "unknown";
        std::string tag;  // the codec tag as ffprobe prints it ("hvc1", "[0][0][0][0]")
        std::optional<std::string> pixelFormat;
        int width = 0;
        int height = 0;
        int channels = 0;
        std::optional<std::string> language;  // three-letter code
        std::optional<std::string> title;
        bool isDefault = false;
        bool isForced = false;
        std::optional<std::string> colorTransfer;  // "smpte2084", "arib-std-b67", "bt709"...
        std::optional<int> reorderDepth;           // ffprobe's has_b_frames: 0 when none are reordered
        std::optional<double> frameRate;           // frames per second, when constant

        bool operator==(const Stream&) const = default;
    };

    std::vector<Stream> streams;  // in ffprobe's order
    std::string container;        // ffprobe's format names, comma-separated
    double duration = 0;          // seconds
    std::int64_t size = 0;        // bytes

    bool operator==(const MediaInfo&) const = default;

    // The first real video stream; cover pictures (image codecs) are passed over.
    std::optional<Stream> video() const;
    std::vector<Stream> audio() const;
    std::vector<Stream> subtitles() const;
    // True for the ISO family of containers (mov, mp4, m4a, 3gp, 3g2, mj2).
    bool isAppleContainer() const;
};

std::string_view kindName(MediaInfo::Stream::Kind kind);  // "video", "audio", "subtitle", "other"

}  // namespace telvane
