// Poster frames: one still JPEG per movie, grabbed with ffmpeg and cached under the source key.
// The key, the duration/HDR probe, the tone-mapping steps and the tool paths have files of their
// own, included here for the callers of the whole.
//
//   bool made = co_await Poster::captureFromSource(tools, movie, 754.6);  // on the main thread
//   if (made) show(Image::load(Poster::url(movie)));
//
// The Task forms are awaited on the main thread and do their work on a worker thread. The
// Blocking forms are that work: call them from a worker thread, any number at once.
#pragma once

#include "artwork/PosterProbe.h"
#include "artwork/SourceKey.h"
#include "artwork/ToneMap.h"
#include "prepare/ToolPaths.h"
#include "support/Task.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace telvane::Poster {

// $XDG_CACHE_HOME/Telvane/Posters, created when missing (a failure to create it is ignored).
std::filesystem::path folder();
// {folder}/{key}.jpg
std::filesystem::path url(const std::filesystem::path& source);

// The tools are the caller's (ToolPaths::found() in the application).

// Writes one frame at `at` seconds (negative counts as 0), `width` pixels wide, to `to`.
// True when ffmpeg succeeded and `to` exists afterwards, so `to` should be a fresh path.
// `known` is what a probe of the movie already said (the preparer's); without it the movie is
// probed here, once a run.
Task<bool> grab(ToolPaths tools, std::filesystem::path source, double at, int width, int quality,
    std::filesystem::path to, std::optional<Probe> known = std::nullopt);
// Replaces the movie's poster with a frame at `at`, or at a time of its own choosing when `at`
// is absent or under 5 seconds. True when the new poster is in place; on failure the old one
// stays. `known` as for grab.
Task<bool> captureFromSource(ToolPaths tools, std::filesystem::path source, std::optional<double> at,
    std::optional<Probe> known = std::nullopt);

// Called on a worker thread. A stop request ends a running tool (the result is then a failure).
bool grabBlocking(const ToolPaths& tools, const std::filesystem::path& source, double at, int width, int quality,
    const std::filesystem::path& to, std::stop_token stop = {}, const std::optional<Probe>& known = std::nullopt);
bool captureFromSourceBlocking(const ToolPaths& tools, const std::filesystem::path& source, std::optional<double> at,
    std::stop_token stop = {}, const std::optional<Probe>& known = std::nullopt);

// The time of a capture: `at` from 5 seconds on; otherwise 8% of the duration, at most 300
// seconds, or 60 seconds when the duration is unknown (0).
double captureTime(std::optional<double> at, double duration);
// Seconds as ffmpeg's -ss takes them: two decimals, negative and NaN as 0, whatever the locale.
std::string seekArgument(double at);
// The whole part of `seconds`, as log lines write it.
std::string wholeSeconds(double seconds);

}  // namespace telvane::Poster
