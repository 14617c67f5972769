// Poster frames: one still JPEG per movie, grabbed with ffmpeg and cached under a key made
// from the movie's path; and the small ffprobe query for a movie's duration and HDR-ness.
//
//   bool made = co_await Poster::captureFromSource(tools, movie, 754.6);  // on the main thread
//   if (made) show(Image::load(Poster::url(movie)));
//
// The Task forms are awaited on the main thread and do their work on a worker thread. The
// Blocking forms are that work: call them from a worker thread, any number at once.
#pragma once

#include "prepare/ToolPaths.h"
#include "support/Task.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace telvane::Poster {

struct Probe {
    double duration = 0;  // seconds; 0 when it cannot be read
    bool isHDR = false;   // the first video stream is PQ or HLG
    bool operator==(const Probe&) const = default;
};

// Brings PQ and HLG video to SDR; put in front of the scaling step of a filter chain.
inline constexpr std::string_view toneMapChain =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,";

// 24 lower-case hexadecimal characters: the first 12 bytes of the SHA-256 of the movie's
// absolute path with "." and ".." segments removed (symbolic links are not followed).
std::string sourceKey(const std::filesystem::path& source);
// $XDG_CACHE_HOME/Telvane/Posters, created when missing (a failure to create it is ignored).
std::filesystem::path folder();
// {folder}/{key}.jpg
std::filesystem::path url(const std::filesystem::path& source);

// The tools are the caller's (ToolPaths::found() in the application).

// Never fails. The answer for a source is kept for the rest of the run, except when there
// is no ffprobe or the probe was stopped.
Task<Probe> probe(ToolPaths tools, std::filesystem::path source);
// Writes one frame at `at` seconds (negative counts as 0), `width` pixels wide, to `to`.
// True when ffmpeg succeeded and `to` exists afterwards, so `to` should be a fresh path.
Task<bool> grab(ToolPaths tools, std::filesystem::path source, double at, int width, int quality,
    std::filesystem::path to);
// Replaces the movie's poster with a frame at `at`, or at a time of its own choosing when `at`
// is absent or under 5 seconds. True when the new poster is in place; on failure the old one
// stays.
Task<bool> captureFromSource(ToolPaths tools, std::filesystem::path source, std::optional<double> at);

// Called on a worker thread. A stop request ends a running tool (the result is then a failure).
Probe probeBlocking(const ToolPaths& tools, const std::filesystem::path& source, std::stop_token stop = {});
bool grabBlocking(const ToolPaths& tools, const std::filesystem::path& source, double at, int width, int quality,
    const std::filesystem::path& to, std::stop_token stop = {});
bool captureFromSourceBlocking(const ToolPaths& tools, const std::filesystem::path& source, std::optional<double> at,
    std::stop_token stop = {});

// What ffprobe's JSON answer says; duration 0 and not HDR when it cannot be read.
Probe readProbeAnswer(std::string_view json);
// The time of a capture: `at` from 5 seconds on; otherwise 8% of the duration, at most 300
// seconds, or 60 seconds when the duration is unknown (0).
double captureTime(std::optional<double> at, double duration);
// Seconds as ffmpeg's -ss takes them: two decimals, negative and NaN as 0, whatever the locale.
std::string seekArgument(double at);
// The whole part of `seconds`, as log lines write it.
std::string wholeSeconds(double seconds);

}  // namespace telvane::Poster
