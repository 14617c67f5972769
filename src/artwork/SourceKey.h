// The source key: the name under which a movie's poster and thumbnail strip are cached.
//
//   Poster::sourceKey("/movies/Film.mkv");   // 24 lower-case hexadecimal characters
//
// Pure; thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace telvane::Poster {

// 24 lower-case hexadecimal characters: the first 12 bytes of the SHA-256 of the movie's
// absolute path with "." and ".." segments removed (symbolic links are not followed).
std::string sourceKey(const std::filesystem::path& source);

}  // namespace telvane::Poster
