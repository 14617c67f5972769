// Asks ffprobe what a movie file holds and turns its JSON answer into a MediaInfo.
//
//   MediaInfo info = MediaProbe::probe(movie, *Tools::ffprobe(), stopToken);  // on a worker thread
//
// probe blocks until ffprobe has finished; call it from a worker thread (inside `background`).
// Everything else here is pure and thread-safe.
#pragma once

#include "prepare/MediaInfo.h"

#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace telvane::MediaProbe {

// The part of ffprobe's JSON that is read; every other key is ignored.
struct Raw {
    struct Stream {
        int index = 0;
        std::optional<std::string> codecType;
        std::optional<std::string> codecName;
        std::optional<std::string> codecTagString;
        std::optional<std::string> pixFmt;
        std::optional<int> width;
        std::optional<int> height;
        std::optional<int> channels;
        std::optional<std::string> colorTransfer;
        std::optional<int> hasBFrames;
        std::optional<std::string> rFrameRate;    // "24000/1001"
        std::optional<std::string> avgFrameRate;
        std::optional<std::map<std::string, std::string>> tags;
        std::optional<std::map<std::string, long long>> disposition;
    };
    struct Format {
        std::optional<std::string> formatName;
        std::optional<std::string> duration;  // a decimal number as text, or "N/A"
        std::optional<std::string> size;      // a decimal integer as text
    };
    std::vector<Stream> streams;
    Format format;
};

// Decodes ffprobe's standard output. Throws std::runtime_error with the decoder's description
// when it is not JSON, a required key is missing or a value has the wrong type.
Raw decode(std::string_view json);

// Maps a decoded answer to a MediaInfo (languages normalised, numbers that do not read as 0).
MediaInfo mediaInfo(const Raw& raw);

// The arguments handed to ffprobe for `movie`.
std::vector<std::string> arguments(const std::filesystem::path& movie);

// Runs ffprobe on `movie`. Throws PrepareError::unreadable for what is not a regular file,
// PrepareError::probeFailed when ffprobe fails, is ended by a signal or its answer cannot be
// read, std::system_error when ffprobe cannot be started, and CancellationError once `stop`
// is requested (ffprobe is then ended).
MediaInfo probe(const std::filesystem::path& movie, const std::filesystem::path& ffprobe, std::stop_token stop = {});

}  // namespace telvane::MediaProbe
