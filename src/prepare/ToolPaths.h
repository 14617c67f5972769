// The external tools that a preparation or a capture runs, handed in by whoever starts it, so
// the code that runs them never looks them up itself and tests can give others (or none).
//
//   ToolPaths tools = ToolPaths::found();
//   if (!tools.complete()) throw PrepareError::toolsMissing();
//
// A plain value; ToolPaths::found() is thread-safe.
#pragma once

#include <filesystem>
#include <optional>

namespace telvane {

struct ToolPaths {
    std::optional<std::filesystem::path> ffmpeg;
    std::optional<std::filesystem::path> ffprobe;
    bool bundled = false;  // ffmpeg is our own copy rather than the system's

    bool complete() const { return ffmpeg && ffprobe; }
    bool operator==(const ToolPaths&) const = default;

    // The ones found on this machine (Tools::ffmpeg, Tools::ffprobe: looked up once per process).
    static ToolPaths found();
};

}  // namespace telvane
