// Session creation and the operations that do not belong to one flow.
#include "session/Session.h"

#include "platform/InertMedia.h"
#include "platform/Player.h"
#include "platform/Workspace.h"
#include "prepare/Tools.h"
#include "routing/AirPlay.h"
#include "routing/SleepGuard.h"
#include "subtitles/Title.h"
#include "support/Lifecycle.h"

#include <stdexcept>

namespace telvane {

bool Session::offeredLastMovie = false;

Session::Session(Environment environment) : environment_(std::move(environment))
{
    // The store is dereferenced without a check throughout the session, so a missing one is
    // refused here.
    if (!environment_.defaults)
        throw std::invalid_argument("a Session needs a defaults store");
    if (!environment_.media)
        environment_.media = InertMedia::make();
}

Session::~Session() = default;

std::shared_ptr<Session> Session::create(Environment environment)
{
    assertMainThread();
    std::shared_ptr<Session> session(new Session(std::move(environment)));
    session->airplay = AirPlay::create(session->environment_.outputContextClass);
    session->sleepGuard = std::make_shared<SleepGuard>(session->environment_.powerService);
    session->migrateFromLumatra();
    std::shared_ptr<Player> player = session->makePlayer();
    player->setActionAtItemEnd(Player::ActionAtItemEnd::pause);
    player->setPreventsDisplaySleepDuringVideoPlayback(true);
    session->player = std::move(player);
    session->airplay->onRouteChange = [weak = std::weak_ptr<Session>(session)](std::optional<std::string> name) {
        if (auto self = weak.lock())
            self->routeChanged(name);
    };
    if (!offeredLastMovie) {
        offeredLastMovie = true;
        session->lastMovie = loadLastMovie(*session->environment_.defaults);
        session->showLastMoviePoster();
    }
    // The position survives quitting: remembered, then on disk before the process ends.
    // Quitting stops the movie like closing its window does.
    session->quitObserver_ = Lifecycle::onWillTerminate([weak = std::weak_ptr<Session>(session)] {
        if (auto self = weak.lock()) {
            self->close();
            self->environment_.defaults->synchronize();
        }
    });
    return session;
}

void Session::cancel()
{
    assertMainThread();
    if (task_) {
        task_->cancel();
        task_.reset();
    }
    ++preparationRun_;
    cancelled_ = preparation() ? std::optional(preparation()->source) : std::nullopt;
    close();
    phase = Idle{};
    lastMovie = loadLastMovie(*environment_.defaults);
    showLastMoviePoster();
}

bool Session::preparationCancelled() const
{
    return isIdle() && cancelled_ && lastMovie.get() && lastMovie.get()->source == *cancelled_;
}

void Session::stopPlayback()
{
    assertMainThread();
    retireHandover();
    if (handingOverTo.get())
        handingOverTo = std::nullopt;
    const std::shared_ptr<Player> current = player.get();
    current->pause();
    detachObservers(current);
    current->replaceCurrentItem(nullptr);
    if (isOnAppleTV)
        isOnAppleTV = false;
    if (playedToEnd.get())
        playedToEnd = false;
    unplayedStart_.reset();
}

void Session::close()
{
    assertMainThread();
    // Where it stopped, on the TV or here, before the player lets go of the movie. A local start
    // that never played is where it was asked to begin, wherever its key-frame seek landed:
    // keeping the landing would move the position on at every opening.
    rememberPosition(unplayedStart_.value_or(playerTime()));
    stopPlayback();
    endStreaming();
    // A movie still being prepared for a window that goes is not prepared on.
    if (task_ && preparation())
        task_->cancel();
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
    // A failure without a source falls through to the application's name, as the idle phase does.
    if (const auto* failed = std::get_if<Failure>(&current); failed && failed->source)
        return Title::pretty(*failed->source);
    return "Telvane";
}

// Absent after a failure even if the failure names a source, so posters and strips that finish
// late are not shown then.
std::optional<std::filesystem::path> Session::currentSource() const
{
    if (const auto* preparing = preparation())
        return preparing->source;
    if (const auto* ready = playback())
        return ready->source;
    return std::nullopt;
}

}  // namespace telvane
