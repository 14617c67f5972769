// Tiny real movies for tests, made with ffmpeg on first use and cached for the test process.
//
//   MovieSpec spec;                                   // 1 s of H.264 in MKV
//   spec.audio = {{"eac3", "5.1", "eng"}};
//   spec.subtitles = {{"subrip", "nld"}, {"hdmv_pgs_subtitle", "eng"}};
//   std::filesystem::path movie = MediaFixtures::movie(spec);
//
// Files live under the process's isolated root and must not be modified by tests: copy one
// into a TempDir to rename or damage it. Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvane::test {

struct MovieSpec {
    // The file extension, which picks the container: "mkv", "mp4", "mov", "m4a".
    std::string container = "mkv";
    double duration = 1.0;

    struct Video {
        // "h264", "hevc", "mpeg2video", "vp9", "mpeg4".
        std::string codec = "h264";
        std::string pixelFormat = "yuv420p";
        int width = 320;
        int height = 240;
        std::string tag;   // a codec tag to write ("hvc1", "hev1"); empty for the muxer's choice
        bool hdr = false;  // BT.2020 primaries with the PQ (smpte2084) transfer
        int keyframeInterval = 0;  // frames between key frames (25 a second); 0 for the encoder's choice
    };
    std::optional<Video> video = Video{};

    struct Audio {
        // "aac", "ac3", "eac3", "dts", "truehd", "mp2", "mp3", "flac", "alac", "opus", "pcm_s16le".
        std::string codec = "aac";
        std::string layout = "stereo";  // an ffmpeg channel layout: "mono", "stereo", "5.1", "7.1"
        std::optional<std::string> language{};
        std::optional<std::string> title{};
        bool isDefault = false;
    };
    std::vector<Audio> audio;

    struct Subtitle {
        // Text: "subrip", "ass", "webvtt", "mov_text". Pictures: "hdmv_pgs_subtitle", "dvd_subtitle".
        std::string codec = "subrip";
        std::optional<std::string> language{};
        std::optional<std::string> title{};
        bool isDefault = false;
        bool isForced = false;
        bool hearingImpaired = false;
    };
    std::vector<Subtitle> subtitles;

    bool coverPicture = false;  // an attached MJPEG picture
    bool dataStream = false;    // a timecode track (MP4, MOV) or a font attachment (MKV)
};

namespace MediaFixtures {

// True when ffmpeg and ffprobe are installed; tests that need real media skip otherwise.
bool available();

// The movie `spec` describes, generated once per process. Fails the calling test (and returns an
// empty path) when ffmpeg cannot make it.
std::filesystem::path movie(const MovieSpec& spec);

// A UTF-8 SubRip file with one cue, for sidecar inputs.
std::filesystem::path subRipFile();

// Runs ffprobe -show_entries `entries` (e.g. "stream=codec_name,profile") on `file` and
// returns its "key=value" lines, for checks of what a tool wrote.
std::vector<std::string> probeEntries(const std::filesystem::path& file, const std::string& entries);

}  // namespace MediaFixtures

}  // namespace telvane::test
