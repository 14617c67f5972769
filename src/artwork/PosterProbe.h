// The small ffprobe query for a movie's duration and whether its video is HDR, kept for the run.
//
//   Poster::Probe info = co_await Poster::probe(tools, movie);   // on the main thread
//   double interval = info.duration / 300;
//
// The Task form is awaited on the main thread and does its work on a worker thread; the Blocking
// form is that work: call it from a worker thread, any number at once.
#pragma once

#include "prepare/MediaInfo.h"
#include "prepare/ToolPaths.h"
#include "support/Task.h"

#include <filesystem>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

namespace telvane::Poster {

struct Probe {
    double duration = 0;  // seconds; 0 when it cannot be read
    bool isHDR = false;   // the first video stream is PQ or HLG
    // The container's index marks the key frames (the ISO family) and the first video stream
    // has no reordered frames: the demuxer can leave out every other packet and the key frames
    // still come with their own times. With B-frames (any encoder, pyramid or GOP) ffmpeg's MP4
    // demuxer gives the key frames it keeps the composition times of other samples.
    bool keyFramesByIndex = false;
    bool operator==(const Probe&) const = default;
};

// The same facts from the preparer's full probe of the movie.
Probe probeOf(const MediaInfo& info);
// Keeps `known` as the answer for `source` for the rest of the run, so that no capture or strip
// of that movie runs ffprobe again.
void remember(const std::filesystem::path& source, const Probe& known);

// Never fails. The answer for a source is kept for the rest of the run, except when there
// is no ffprobe or the probe was stopped.
Task<Probe> probe(ToolPaths tools, std::filesystem::path source);
// Called on a worker thread. A stop request ends a running ffprobe (the result is then empty).
Probe probeBlocking(const ToolPaths& tools, const std::filesystem::path& source, std::stop_token stop = {});

bool isHdrTransfer(const std::optional<std::string>& transfer);  // PQ or HLG
bool isIsoContainer(std::string_view formatNames);                // ffprobe's format_name

// What ffprobe's JSON answer says; duration 0 and not HDR when it cannot be read.
Probe readProbeAnswer(std::string_view json);

}  // namespace telvane::Poster
