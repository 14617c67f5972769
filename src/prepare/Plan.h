// How one source movie becomes an MP4 the Apple TV's own player takes: which streams are
// copied or re-encoded, which subtitles are carried as text tracks, and the index reserve.
//
//   Plan plan = Plan::make(info, sidecars, forceTranscode, UserLocale::current());
//   auto args = plan.ffmpegArguments(source, partFile, false);
//
// A plan is a plain value: made from the probe and the sidecars, nothing is run to make it.
#pragma once

#include "prepare/HevcEncoder.h"
#include "prepare/MediaInfo.h"
#include "prepare/UserLocale.h"
#include "subtitles/Sidecar.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace telvane {

struct Plan {
    struct Video {
        struct Copy {
            std::optional<std::string> retag;  // "hvc1", or absent to leave the tag
            bool operator==(const Copy&) const = default;
        };
        struct Encode {
            bool tenBit = false;
            std::string bitrate;  // "5M", "10M", "24M"
            bool operator==(const Encode&) const = default;
        };
        std::variant<Copy, Encode> mode;

        const Copy* copy() const { return std::get_if<Copy>(&mode); }
        const Encode* encode() const { return std::get_if<Encode>(&mode); }
        bool operator==(const Video&) const = default;
    };

    struct Audio {
        struct Encode {
            int channels;
            std::string bitrate;  // "192k", "448k"
            bool operator==(const Encode&) const = default;
        };
        struct Copy {
            bool operator==(const Copy&) const = default;
        };
        std::variant<Encode, Copy> mode;

        const Copy* copy() const { return std::get_if<Copy>(&mode); }
        const Encode* encode() const { return std::get_if<Encode>(&mode); }
        bool operator==(const Audio&) const = default;
    };

    struct Subtitle {
        struct Embedded {
            int index;  // the source's stream index
            bool operator==(const Embedded&) const = default;
        };
        struct FromSidecar {
            int inputIndex;  // ffmpeg's input number of the file
            bool operator==(const FromSidecar&) const = default;
        };
        // (No member initialisers above: the variant must see them as default-constructible
        // while Plan is still incomplete; it value-initialises them.)
        using Source = std::variant<Embedded, FromSidecar>;

        Source source;
        std::optional<std::string> language;
        std::optional<std::string> title;
        bool isDefault = false;
        bool isForced = false;
        bool isSDH = false;

        bool operator==(const Subtitle&) const = default;
    };

    Video video;
    int videoIndex = 0;
    std::optional<Audio> audio;      // absent when the source has no audio
    std::optional<int> audioIndex;   // absent exactly when audio is
    std::vector<Subtitle> subtitles; // sidecars first, then embedded text subtitles
    std::vector<Sidecar> sidecars;   // sidecar k is ffmpeg input k + 1
    std::vector<Sidecar> leftOutSidecars;  // files given that cannot serve as subtitles
    int skippedBitmapSubtitles = 0;
    bool containerIsApple = false;
    std::int64_t moovReserve = 0;    // bytes kept free for the index at the front

    bool operator==(const Plan&) const = default;

    // Audio that is copied as it is.
    static constexpr std::array<std::string_view, 5> appleAudio{"aac", "ac3", "eac3", "alac", "mp3"};
    // Embedded subtitles that convert to MP4 text tracks.
    static constexpr std::array<std::string_view, 6> textSubtitles{"subrip", "ass", "ssa", "webvtt", "mov_text", "text"};

    // Throws PrepareError::noVideo when the source has no video stream.
    static Plan make(const MediaInfo& info, const std::vector<Sidecar>& sidecars, bool forceTranscode,
        const UserLocale& locale);
    static Plan make(const MediaInfo& info, const std::vector<Sidecar>& sidecars, bool forceTranscode)
    {
        return make(info, sidecars, forceTranscode, UserLocale::current());
    }

    // The bytes kept free for the index of a movie of `duration` seconds with `subtitleCount` tracks.
    static std::int64_t indexReserve(double duration, std::size_t subtitleCount);

    // One display name per entry of `subtitles`, numbered where names repeat.
    std::vector<std::string> subtitleTitles(const UserLocale& locale) const;
    std::vector<std::string> subtitleTitles() const { return subtitleTitles(UserLocale::current()); }

    // The complete ffmpeg argument list that writes `output`. A pure function of the plan and
    // `encoder` (used only when the video is re-encoded).
    std::vector<std::string> ffmpegArguments(const std::filesystem::path& source, const std::filesystem::path& output,
        bool faststart, const HevcEncoder& encoder) const;
    // The same with this machine's encoder; the first re-encode of a run finds it by a trial
    // encode, so call this off the main thread.
    std::vector<std::string> ffmpegArguments(const std::filesystem::path& source, const std::filesystem::path& output,
        bool faststart) const;
};

}  // namespace telvane
