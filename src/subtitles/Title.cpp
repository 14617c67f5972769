// Title from file name.
#include "subtitles/Title.h"

#include <algorithm>

namespace telvane::Title {

std::string pretty(const std::filesystem::path& movie)
{
    std::string name = movie.stem().string();
    std::replace(name.begin(), name.end(), '_', ' ');
    std::replace(name.begin(), name.end(), '.', ' ');
    auto first = name.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos)
        return {};
    auto last = name.find_last_not_of(" \t\n\r\f\v");
    return name.substr(first, last - first + 1);
}

}  // namespace telvane::Title
