// What a player needs to know of a file before the movie plays anywhere, read by ffprobe: its
// length and its tracks, numbered as mpv numbers them, so that a movie handed to a receiver
// needs no local player to be ready.
//
//   std::optional<MpvPlayer::Probed> probed = PlayerProbe::probe(file, stop);   // worker thread
//
// Pure functions, and `probe`, which blocks on ffprobe; thread-safe.
#pragma once

#include "platform/MpvPlayer.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

namespace telvane::PlayerProbe {

// ffprobe's JSON answer (-show_streams -show_format) as mpv lists the file; none when it is
// not such an answer or not of an MP4 or QuickTime file.
std::optional<MpvPlayer::Probed> read(std::string_view json);

// Runs ffprobe on `file`; none when ffprobe is missing, fails or is stopped.
std::optional<MpvPlayer::Probed> probe(const std::filesystem::path& file, std::stop_token stop);

}  // namespace telvane::PlayerProbe
