// Reads ffmpeg's machine-readable progress report ("-progress pipe:1") into updates.
//
//   Tools::run(ffmpeg, args, ProgressReader{duration, start, faststart, stage, onUpdate});
//
// Called on the tool runner's reading thread; keeps no state between lines.
#pragma once

#include "prepare/Preparer.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace telvane {

// The update one progress line gives, or nothing for a line that carries no time.
// `elapsed` is the seconds since the attempt started.
std::optional<Preparer::Update> progressUpdate(std::string_view line, double duration, double elapsed, bool faststart,
    const std::string& stage);

struct ProgressReader {
    double duration = 0;
    std::chrono::steady_clock::time_point start;
    bool faststart = false;
    std::string stage;
    Preparer::UpdateHandler onUpdate;

    void operator()(const std::string& line) const;
};

}  // namespace telvane
