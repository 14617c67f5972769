// A readable title from a release-style file name: "The.Movie.2019.1080p.mkv" -> "The Movie (2019)".
// Pure and thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace telvane::Title {

// Never empty unless the file name is.
std::string pretty(const std::filesystem::path& movie);

}  // namespace telvane::Title
