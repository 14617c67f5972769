// Turning what the user handed over into one movie file, and placing a dropped subtitle
// next to its movie.
#include "session/Session.h"

namespace telvane {

namespace fs = std::filesystem;

std::optional<fs::path> Session::resolveMovie(const fs::path& url)
{
    std::error_code error;
    if (!fs::exists(url, error))
        return std::nullopt;
    return url.lexically_normal();
}

std::optional<fs::path> Session::adopt(const fs::path&, const fs::path&) { return std::nullopt; }

}  // namespace telvane
