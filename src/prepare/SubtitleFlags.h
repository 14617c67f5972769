// Sets which subtitle tracks of a written MP4 are on by default. ffmpeg's MP4 writer marks the
// first subtitle track enabled when no track asks to be the default one, and players then show
// it; this puts the tracks' enabled flags back to what the plan decided.
//
//   SubtitleFlags::apply(part, {false, true});   // the second subtitle track on, the first off
//
// Blocking file work; call it off the main thread, on a file no one else writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvane::SubtitleFlags {

// The enabled flag of each subtitle track of `file`, in track order; absent when the file's
// index cannot be read.
std::optional<std::vector<bool>> read(const std::filesystem::path& file);

// Makes track i's flag `enabled[i]` for the first enabled.size() subtitle tracks, in place. An
// empty text when done (or nothing was to change), else what went wrong.
std::string apply(const std::filesystem::path& file, const std::vector<bool>& enabled);

}  // namespace telvane::SubtitleFlags
