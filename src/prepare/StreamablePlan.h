// Whether a movie can go to a receiver while it is being encoded, and what that starts from:
// the probe, the plan and where its prepared file goes, found as the preparer finds them.
//
//   if (auto streamable = StreamablePlan::find(movie, false, stop, environment)) ...
//
// Blocking (probe, sidecar search, encoder trial): call it on a worker thread.
#pragma once

#include "prepare/MediaInfo.h"
#include "prepare/Plan.h"
#include "prepare/Preparer.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace telvane {

struct StreamablePlan {
    std::filesystem::path source;
    MediaInfo info;
    Plan plan;
    std::filesystem::path prepared;  // where the whole file goes
    std::string fingerprint;         // what the whole file's fingerprint file says

    // The plan of `source` when it re-encodes the video and no fresh prepared file exists (a
    // repack or a reuse takes the whole-file path). Throws what Preparer::prepare throws for an
    // unreadable file, missing tools or a failed probe.
    static std::optional<StreamablePlan> find(const std::filesystem::path& source, bool forceTranscode,
        std::stop_token stop, const Preparer::Environment& environment);
    // Throws PrepareError::notEnoughSpace unless the prepared file's volume has room for
    // `bytesPerSecond` of stream for the whole movie, with a fifth to spare. Passes when it cannot tell.
    void ensureSpace(double bytesPerSecond, const Preparer::Environment& environment) const;
    // The folder of the movie's segments: hidden, beside the prepared file, named by the
    // fingerprint so the next session of the same movie finds the segments it can use.
    std::filesystem::path segmentFolder() const;
    // Copies the picture and sound of `joined` (the stream's segments in one file) to `output`
    // with the plan's text subtitles from the source and its sidecars, flagged as the whole-file
    // path flags them. ffmpeg's complaint, or empty when it worked.
    std::string addSubtitles(const std::filesystem::path& joined, const std::filesystem::path& output,
        std::stop_token stop) const;
};

}  // namespace telvane
