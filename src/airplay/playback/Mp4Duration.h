// The duration of an MP4 from its movie header, read from any stream (a file, or bytes in memory
// for the fuzz target). The box walk is bounded, whatever sizes the boxes claim.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>

namespace telvane::airplay {

// `size`: the bytes the stream holds. Seconds; none when there is no sound movie header.
std::optional<double> mp4Duration(std::istream& in, std::uint64_t size);
// The same for a regular file (anything else has none).
std::optional<double> mp4Duration(const std::filesystem::path& file);

}  // namespace telvane::airplay
