// How a movie is encoded while it streams: the picture and sound of the live segments, each
// encoder run's ffmpeg arguments, and the text subtitles as WebVTT files.
//
//   LiveEncoding encoding = LiveEncoding::make(info, plan, {.segments = grid.count()});
//   auto args = encoding.arguments(source, first, end, playlist, pattern, initName);
//   auto tracks = convertSubtitles(ffmpeg, source, plan, folder, error);   // worker thread
//
// A plain value, made from the probe and the plan; only liveHevcEncoder and convertSubtitles
// run anything.
#pragma once

#include "prepare/HevcEncoder.h"
#include "prepare/MediaInfo.h"
#include "prepare/Plan.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace telvane {

struct LiveEncoding {
    enum class Video { h264, hevc };

    struct Choices {
        double segmentSeconds = 2;
        int segments = 0;                       // of the grid: the run that ends there has no -t
        std::optional<HevcEncoder> fastHevc;    // a hardware encoder fast enough: HEVC in fMP4
        bool receiverTakesDolby = true;         // AC-3 and E-AC-3 are copied, not re-encoded
    };

    Video video = Video::h264;
    HevcEncoder hevc;                  // with Video::hevc
    int videoIndex = 0;                // the source's stream numbers
    std::optional<int> audioIndex;
    bool copyAudio = false;            // else AAC stereo at 192 kbit/s
    std::string audioCodec;            // of the segments: "aac", "ac3", "eac3"; empty without audio
    int audioChannels = 2;
    int width = 0;                     // of the picture, at most 1920×1080
    int height = 0;
    std::optional<double> frameRate;   // of the source, when constant
    double segmentSeconds = 2;
    int segments = 0;

    static LiveEncoding make(const MediaInfo& info, const Plan& plan, const Choices& choices);
    // Whether the segments are fMP4 (HEVC) rather than MPEG-TS.
    bool fragmented() const { return video == Video::hevc; }

    // One run writing segments [first, end) with the hls muxer: `pattern` names them ("…-%d.ts"),
    // `playlist` is its own playlist, `initName` the init segment's name (fMP4).
    std::vector<std::string> arguments(const std::filesystem::path& source, int first, int end,
        const std::filesystem::path& playlist, const std::filesystem::path& pattern, const std::string& initName) const;
    // The CODECS attribute: "avc1.640028,mp4a.40.2".
    std::string codecs() const;
    // The peak bit rate a receiver should expect: the video's maximum plus the audio.
    std::int64_t bandwidth() const;
};

// The hardware HEVC encoder of this machine when one exists and encodes 1080p at 1.5 times
// real time or faster (a short trial); absent otherwise. Kept with the encoder cache; blocks
// while the trial runs.
std::optional<HevcEncoder> liveHevcEncoder(std::stop_token stop = {});
// The speed of `encoder` on a 1080p trial, in multiples of real time; 0 when it fails.
double hevcTrialSpeed(const std::filesystem::path& ffmpeg, const HevcEncoder& encoder, std::stop_token stop = {});

// One text subtitle of the plan as a WebVTT file.
struct LiveSubtitle {
    std::filesystem::path webvtt;
    std::string name;
    std::optional<std::string> language;  // BCP-47: "en"
    std::optional<std::string> fileLanguage;  // ISO 639-2: "eng", as an MP4 names it
    bool isDefault = false;
    bool isForced = false;
    bool isSDH = false;
};
// The plan's text subtitles (sidecars and embedded) converted into `folder`, one file each, in
// the plan's order. A track ffmpeg cannot convert is left out; `error` says which.
std::vector<LiveSubtitle> convertSubtitles(const std::filesystem::path& ffmpeg, const std::filesystem::path& source,
    const Plan& plan, const std::filesystem::path& folder, std::string& error, std::stop_token stop = {});

}  // namespace telvane
