// Sidecar subtitles: finding, describing and ranking the subtitle files beside a movie.
#include "subtitles/Sidecar.h"

#include "support/Text.h"

#include <algorithm>

namespace telvane {

bool Sidecar::hasSubtitleExtension(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    if (extension.empty())
        return false;
    extension = Text::asciiLower(extension.substr(1));
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

}  // namespace telvane
