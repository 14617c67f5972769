// Where the artwork code finds ffmpeg and ffprobe: those of Tools unless a test puts others in place.
//
//   if (auto ffmpeg = Poster::toolPaths().ffmpeg) run(*ffmpeg, ...);
//
// Thread-safe.
#pragma once

#include <filesystem>
#include <optional>

namespace telvane::Poster {

struct ToolPaths {
    std::optional<std::filesystem::path> ffmpeg;
    std::optional<std::filesystem::path> ffprobe;
};
ToolPaths toolPaths();
// Tests: puts other tools (or none) in place; std::nullopt goes back to the real ones.
void setToolPathsForTesting(std::optional<ToolPaths> paths);

}  // namespace telvane::Poster
