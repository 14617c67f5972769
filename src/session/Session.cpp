// Session creation and the operations that do not belong to one flow.
#include "session/Session.h"

#include "platform/Workspace.h"
#include "prepare/Tools.h"
#include "subtitles/Title.h"
#include "support/Defaults.h"
#include "support/Lifecycle.h"

namespace telvane {

bool Session::offeredLastMovie = false;

Session::Session(Environment environment) : environment_(std::move(environment)) {}

Session::~Session() = default;

std::shared_ptr<Session> Session::create(Environment environment)
{
    assertMainThread();
    std::shared_ptr<Session> session(new Session(std::move(environment)));
    migrateFromLumatra();
    if (!offeredLastMovie) {
        offeredLastMovie = true;
        session->lastMovie = loadLastMovie();
        session->showLastMoviePoster();
    }
    // The position survives quitting: remembered, then on disk before the process ends.
    session->quitObserver = Lifecycle::onWillTerminate([weak = std::weak_ptr<Session>(session)] {
        if (auto self = weak.lock()) {
            self->rememberPosition(self->playerTime());
            Defaults::standard().synchronize();
        }
    });
    return session;
}

void Session::cancel()
{
    assertMainThread();
    if (task) {
        task->cancel();
        task.reset();
    }
    stopPlayback();
    phase = Idle{};
    lastMovie = loadLastMovie();
    showLastMoviePoster();
}

void Session::stopPlayback()
{
    assertMainThread();
    if (isOnAppleTV)
        isOnAppleTV = false;
}

void Session::revealInFinder()
{
    assertMainThread();
    if (const auto* ready = playback())
        Workspace::shared().activateFileViewerSelecting(ready->file);
}

std::string Session::title() const
{
    const Phase& current = phase.get();
    if (const auto* preparing = std::get_if<Preparation>(&current))
        return Title::pretty(preparing->source);
    if (const auto* ready = std::get_if<Playback>(&current))
        return Title::pretty(ready->source);
    if (const auto* failed = std::get_if<Failure>(&current); failed && failed->source)
        return Title::pretty(*failed->source);
    return "Telvane";
}

std::optional<std::filesystem::path> Session::currentSource() const
{
    if (const auto* preparing = preparation())
        return preparing->source;
    if (const auto* ready = playback())
        return ready->source;
    return std::nullopt;
}

bool Session::toolsMissing() { return !Tools::ffmpeg() || !Tools::ffprobe(); }

}  // namespace telvane
