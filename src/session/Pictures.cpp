// The Session's pictures: the cached poster of the movie shown or offered, when posters are
// captured and refreshed, and when the scrub strip is taken from the cache or generated.
#include "session/Session.h"

#include "artwork/Poster.h"
#include "artwork/Thumbnails.h"
#include "support/Image.h"

namespace telvane {

namespace fs = std::filesystem;

std::shared_ptr<const Image> Session::cachedPoster(const fs::path& source)
{
    return Image::load(Poster::url(source));
}

void Session::showLastMoviePoster()
{
    assertMainThread();
    const auto& last = lastMovie.get();
    // Assigned in both cases: without a last movie the null clears the poster of the movie shown
    // before.
    poster = last ? cachedPoster(last->source) : nullptr;
}

void Session::capturePoster(std::optional<double> at)
{
    assertMainThread();
    const Playback* ready = playback();
    // One capture at a time, and none while a handover is under way; a request meanwhile is dropped.
    if (!ready || posterTask || handingOverTo.get() || !environment_.capturePoster)
        return;
    // The opening's capture of this movie is still running: its result answers this request,
    // which runs only if that capture fails.
    if (earlyPoster && earlyPoster->source == ready->source) {
        earlyPoster->waiting = at;
        return;
    }
    posterTask = spawn(posterCapture(weak_from_this(), ready->source, at, environment_.capturePoster, false));
}

void Session::captureEarlyPoster(const fs::path& source)
{
    assertMainThread();
    if (!environment_.capturePoster || (earlyPoster && earlyPoster->source == source))
        return;
    earlyPoster = EarlyPoster{source, std::nullopt};
    spawn(posterCapture(weak_from_this(), source, savedPosition(*environment_.defaults, source), environment_.capturePoster, true));
}

Task<void> Session::posterCapture(std::weak_ptr<Session> weak, fs::path source, std::optional<double> at,
    CapturePosterFunction capture, bool early)
{
    bool made = false;
    try {
        Task<bool> capturing = capture(source, at);
        made = co_await std::move(capturing);
    } catch (const std::exception&) {
        made = false;  // the capture logs its own failures
    }
    auto self = weak.lock();
    if (!self)
        co_return;
    if (early) {
        std::optional<std::optional<double>> waiting;
        if (self->earlyPoster && self->earlyPoster->source == source) {
            waiting = self->earlyPoster->waiting;
            self->earlyPoster.reset();
        }
        if (made && self->currentSource() == source && !self->poster.get())
            self->poster = cachedPoster(source);
        if (waiting && !made)
            self->capturePoster(*waiting);
        co_return;
    }
    self->posterTask.reset();
    const Playback* ready = self->playback();
    if (made && ready && ready->source == source)
        self->poster = cachedPoster(source);
}

void Session::loadThumbnails(const fs::path& source)
{
    assertMainThread();
    if (thumbnailTask)
        thumbnailTask->cancel();
    std::shared_ptr<Thumbnails> cached = Thumbnails::existing(source);
    // Set even when null, which removes the strip of the previous movie while a new one is made.
    thumbnails = cached;
    if (cached || !environment_.generateThumbnails)
        return;
    thumbnailTask = spawn(thumbnailGeneration(weak_from_this(), source, environment_.generateThumbnails));
}

Task<void> Session::thumbnailGeneration(std::weak_ptr<Session> weak, fs::path source,
    GenerateThumbnailsFunction generate)
{
    std::stop_token stop = co_await currentStopToken();
    std::shared_ptr<Thumbnails> strip;
    try {
        Task<std::shared_ptr<Thumbnails>> generating = generate(source);
        strip = co_await std::move(generating);
    } catch (const CancellationError&) {
        co_return;
    } catch (const std::exception&) {
        strip = nullptr;
    }
    // A generator may finish normally despite a cancellation. When the same movie is loaded twice,
    // the source check below would let the older strip through; this one stops it.
    if (stop.stop_requested())
        co_return;
    auto self = weak.lock();
    if (self && self->currentSource() == source)
        self->thumbnails = strip;
}

}  // namespace telvane
