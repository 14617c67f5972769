// The Session's pictures: the cached poster of the movie shown or offered.
#include "session/Session.h"

#include "artwork/Poster.h"
#include "support/Image.h"

namespace telvane {

std::shared_ptr<const Image> Session::cachedPoster(const std::filesystem::path& source)
{
    return Image::load(Poster::url(source));
}

void Session::showLastMoviePoster()
{
    assertMainThread();
    const auto& last = lastMovie.get();
    poster = last ? cachedPoster(last->source) : nullptr;
}

}  // namespace telvane
