// The per-user folders of the XDG base directory rules, and the running executable's folder.
// Read from the environment on every call, so tests can point them elsewhere.
#pragma once

#include <filesystem>
#include <optional>

namespace telvane::Paths {

std::filesystem::path home();
// $XDG_STATE_HOME, else ~/.local/state.
std::filesystem::path stateHome();
// $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path cacheHome();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configHome();
// $XDG_VIDEOS_DIR, else XDG_VIDEOS_DIR in user-dirs.dirs, else ~/Videos.
std::filesystem::path videosDir();
// `path` made absolute against the working folder; unchanged when that cannot be read (a working
// folder that was deleted).
std::filesystem::path absolute(const std::filesystem::path& path);
// The folder of the running executable (/proc/self/exe), absent when it cannot be read.
std::optional<std::filesystem::path> executableDir();

}  // namespace telvane::Paths
