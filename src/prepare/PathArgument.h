// A file path as one argument of a tool's command line.
#pragma once

#include <filesystem>
#include <string>

namespace telvane {

// The path's text; a relative path gets "./" in front so that a name such as "-y.mkv" is never
// taken for an option (and "http:x.mkv" never for a protocol).
inline std::string pathArgument(const std::filesystem::path& path)
{
    if (path.is_absolute() || path.empty())
        return path.string();
    return "./" + path.string();
}

}  // namespace telvane
