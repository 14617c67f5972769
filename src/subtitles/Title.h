// A readable title from a release-style file name: "The.Movie.2019.1080p.mkv" -> "The Movie (2019)".
#pragma once

#include <filesystem>
#include <string>

namespace telvane::Title {

std::string pretty(const std::filesystem::path& movie);

}  // namespace telvane::Title
