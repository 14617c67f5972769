// The open flow: from a dropped or chosen item to a preparation task whose result or error
// becomes the next phase.
#include "session/Session.h"

#include "platform/Player.h"
#include "prepare/PrepareStage.h"
#include "platform/Workspace.h"
#include "routing/AirPlay.h"
#include "prepare/PrepareError.h"
#include "subtitles/Sidecar.h"
#include "support/FileNames.h"
#include "support/Diagnostics.h"
#include "support/Text.h"

namespace telvane {

namespace fs = std::filesystem;

namespace {

// The last path component, also for a folder given with a trailing "/".
std::string lastComponent(const fs::path& url)
{
    fs::path path = url;
    while (path.has_relative_path() && path.filename().empty())
        path = path.parent_path();
    return path.filename().string();
}

// The failure screen's words for a failed preparation: one sentence on what happened and what to
// do, the tool's own text apart. Only a conversion that failed without re-encoding offers one.
Session::Failure failureOf(const fs::path& movie, const std::exception& error, bool forceTranscode)
{
    const auto* prepare = dynamic_cast<const PrepareError*>(&error);
    if (!prepare)
        return {movie, error.what(), !forceTranscode, {}};
    if (const auto* probe = std::get_if<PrepareError::ProbeFailed>(&prepare->value()))
        return {movie,
            "This file couldn't be read as a movie: choose a video file, or check that this one is complete.", false,
            probe->text};
    if (const auto* space = std::get_if<PrepareError::NotEnoughSpace>(&prepare->value()))
        return {movie,
            "There isn't enough free disk space to prepare this movie (it needs about " + byteCountText(space->needed) +
                ", " + byteCountText(space->free) + " is free): free up some space, then open it again.",
            false, {}};
    if (const auto* ffmpeg = std::get_if<PrepareError::FfmpegFailed>(&prepare->value())) {
        if (forceTranscode)
            return {movie, "ffmpeg couldn't convert this movie, even re-encoding it: choose another movie.", false,
                ffmpeg->text};
        return {movie, "ffmpeg couldn't convert this movie as it is: re-encoding it may work, but takes longer.", true,
            ffmpeg->text};
    }
    if (prepare->is<PrepareError::ToolsMissing>())
        return {movie, "Telvane needs ffmpeg to prepare movies: install it with your package manager "
                     "(sudo apt install ffmpeg), then start Telvane again.",
            false, {}};
    if (prepare->is<PrepareError::Unreadable>())
        return {movie, "This file can't be read: check that it still exists and that you may open it.", false, {}};
    if (prepare->is<PrepareError::NoVideo>())
        return {movie, "This file has no video in it: choose a movie file.", false, {}};
    return {movie, error.what(), false, {}};
}

}  // namespace

void Session::open(const fs::path& url, bool forceTranscode)
{
    assertMainThread();

    if (Sidecar::hasSubtitleExtension(url)) {
        std::optional<fs::path> movie = currentSource();
        if (!movie && lastMovie.get())
            movie = lastMovie.get()->source;
        if (movie) {
            if (FileNames::standardized(url.parent_path()) == FileNames::standardized(movie->parent_path())) {
                open(*movie, forceTranscode);
                return;
            }
            if (auto copy = adopt(url, *movie)) {
                logger().notice("subtitle added: " + copy->filename().string());
                open(*movie, forceTranscode);
            } else {
                phase = Failure{std::nullopt, "Couldn't copy " + lastComponent(url) +
                        " next to the movie: check that its folder can be written to.", false};
            }
            return;
        }
    }

    std::optional<fs::path> movie = resolveMovie(url);
    if (!movie) {
        phase = Failure{std::nullopt,
            "No movie found at " + lastComponent(url) + ": choose a movie file, or a folder with one in it.", false};
        return;
    }

    if (task_)
        task_->cancel();
    cancelled_.reset();
    close();  // the movie shown until now keeps its position
    lastWasTranscode_ = forceTranscode;
    Workspace::shared().noteNewRecentDocument(*movie);
    environment_.defaults->setString(movie->string(), "lastMovie");
    logger().notice("open " + movie->string() + " forceTranscode=" + Text::boolText(forceTranscode));
    poster = cachedPoster(*movie);  // even when it has none yet: the previous movie's must go
    phase = Preparation{*movie, std::nullopt, std::string(PrepareStage::looking), std::nullopt};
    if (!poster.get())
        captureEarlyPoster(*movie);
    task_ = spawn(runPreparation(weak_from_this(), ++preparationRun_, *movie, forceTranscode, environment_.prepare));
}

void Session::applyUpdate(std::uint64_t run, const Preparer::Update& update)
{
    assertMainThread();
    const auto* preparing = preparation();
    // A cancelled run (of another movie or of this one again) may still be finishing.
    if (!preparing || run != preparationRun_)
        return;
    phase = Preparation{preparing->source, update.progress, update.stage, update.eta};
}

Task<void> Session::runPreparation(std::weak_ptr<Session> weak, std::uint64_t run, fs::path movie,
    bool forceTranscode, PrepareFunction prepare)
{
    if (weak.expired())
        co_return;
    std::stop_token cancelled = co_await currentStopToken();

    std::shared_ptr<Mailbox> mailbox = Scheduler::main().mailbox();
    // Called on any thread: only hand the update to the main thread.
    Preparer::UpdateHandler onUpdate = [weak, run, mailbox](const Preparer::Update& update) {
        mailbox->post([weak, run, update] {
            if (auto self = weak.lock())
                self->applyUpdate(run, update);
        });
    };

    std::optional<Preparer::Result> result;
    std::optional<Failure> failure;
    std::string complaint;  // the whole of it, for the log
    try {
        Task<Preparer::Result> running = prepare(movie, forceTranscode, std::move(onUpdate));
        result = co_await std::move(running);
    } catch (const CancellationError&) {
        co_return;
    } catch (const std::exception& error) {
        complaint = error.what();
        failure = failureOf(movie, error, forceTranscode);
    }
    if (cancelled.stop_requested())
        co_return;
    auto self = weak.lock();
    if (!self)
        co_return;

    if (!result) {
        logger().error("prepare failed: " + complaint);
        self->phase = std::move(*failure);
        co_return;
    }
    logger().notice("prepared " + result->file.string() + ": " + result->note);
    // A route chosen while preparing (or just before opening) is taken now, not at the next
    // poll: the movie then starts on the TV rather than paused here first. Still preparing,
    // so the route change itself starts nothing.
    self->airplay->poll();
    self->phase = Playback{movie, result->file, result->note, result->subtitleTitles};
    self->loadThumbnails(movie);
    std::optional<double> at = savedPosition(*self->environment_.defaults, movie);
    if (at)
        at = MediaTime::make(*at);
    // Without a chosen route the movie waits paused on this computer; a chosen one plays it.
    bool chosen = self->routedDeviceName().has_value() || self->isPlayingHere();
    self->startPlayback(result->file, movie, at, chosen);
}

}  // namespace telvane
