// The AirPlay handover and stall recovery: the two-attempt handover to a fresh player, route
// changes, the resume check, the nudge of a paused player, re-attaching a dropped route, the
// stall pause, the play action and the window states derived from all that.
#include "session/Session.h"

#include "platform/Player.h"
#include "routing/AirPlay.h"
#include "session/SessionLog.h"
#include "support/Diagnostics.h"
#include "support/Text.h"

#include <cmath>
#include <coroutine>

namespace telvane {

namespace fs = std::filesystem;

namespace {

constexpr double firstWait = 1.0;
constexpr double statusPoll = 0.1;
// Fifty polls of 0.1 second give an item at most about 5 seconds to leave the unknown status.
constexpr int statusPolls = 50;
constexpr double externalPoll = 0.5;
constexpr int externalPolls = 15;  // 16 waits: 8 seconds
constexpr double secondAttemptWait = 2.0;
constexpr double preSeekThreshold = 1.0;
// The waits follow one another, so the checks fall about 3 and 8 seconds after the start, later if
// the first one seeks.
constexpr double resumeChecks[] = {3.0, 5.0};
constexpr double resumeDrift = 20.0;
constexpr double reattachDelay = 0.05;
constexpr double stallDelay = 3.0;
constexpr double recentDrop = 1.0;
// The looks of nudgeIfStillPaused come about 1.5, 2.5, 3.5 and 4.5 seconds after the first call.
constexpr int nudgeAttempts = 4;
// A retry from a player that never got going starts from the saved position instead.
constexpr double retryThreshold = 5.0;

// Waits on the main scheduler; these flows ignore a failed wait and go on.
Task<void> pauseFor(double seconds)
{
    try {
        co_await sleepFor(seconds);
    } catch (const CancellationError&) {
    }
}

// Awaits a player's seek and gives its finished flag. The resume is always posted to the main
// loop, and a completion that the player drops without calling counts as not finished.
class SeekCompletion {
public:
    SeekCompletion(std::shared_ptr<Player> player, double time, double before, double after)
        : player_(std::move(player)), time_(time), before_(before), after_(after)
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // Shared with the callback, because the player may keep or drop that callback after this
        // awaiter is gone.
        auto state = std::make_shared<State>();
        state->handle = handle;
        state_ = state;
        auto guard = std::make_shared<Guard>(state);
        // Moved out of the awaiter so that a suspended coroutine does not own the player through
        // it. The local keeps the player alive during the call to seek.
        std::shared_ptr<Player> player = std::move(player_);
        player->seek(time_, before_, after_, [guard](bool finished) { guard->finish(finished); });
    }
    bool await_resume() const noexcept { return state_->finished; }

private:
    struct State {
        std::coroutine_handle<> handle;
        bool finished = false;
        bool done = false;
    };
    struct Guard {
        explicit Guard(std::shared_ptr<State> shared) : state(std::move(shared)) {}
        // Runs when the last copy of the callback goes. Without it, a dropped completion would
        // leave the coroutine suspended for good.
        ~Guard() { finish(false); }
        void finish(bool finished)
        {
            // The first answer wins. The destructor calls finish again after a normal completion,
            // and resuming the same handle twice would be undefined behaviour.
            if (state->done)
                return;
            state->done = true;
            state->finished = finished;
            // Posted, not resumed here, because a player may complete inside seek(), while
            // await_suspend is still running.
            Scheduler::main().post([handle = state->handle] { handle.resume(); });
        }
        std::shared_ptr<State> state;
    };
    std::shared_ptr<Player> player_;
    double time_, before_, after_;
    std::shared_ptr<State> state_;
};

// Waits `seconds` on the main scheduler, or less: until the player reports external playback,
// so a handover goes on as soon as the receiver plays rather than at its next look. Answers
// whether the player ended the wait.
class ExternalPlaybackWait {
public:
    ExternalPlaybackWait(std::shared_ptr<Player> player, double seconds)
        : player_(std::move(player)), seconds_(seconds)
    {
    }
    bool await_ready() const noexcept { return false; }
    template <class P>
        requires detail::HasStopToken<P>
    void await_suspend(std::coroutine_handle<P> handle)
    {
        suspend(handle, handle.promise().root);
    }
    bool await_resume() const noexcept { return state_->woken; }

private:
    struct State {
        std::coroutine_handle<> handle;
        std::coroutine_handle<> root;
        bool done = false;
        bool woken = false;
        Subscription watching;
    };
    // Held by the timer alone: a timer dropped unfired (its scheduler went away) means the task
    // never resumes, so its frames are destroyed here, as a sleep's are.
    struct Alarm {
        explicit Alarm(std::shared_ptr<State> held) : state(std::move(held)) {}
        Alarm(const Alarm&) = delete;
        Alarm& operator=(const Alarm&) = delete;
        ~Alarm()
        {
            if (state->done)
                return;
            state->done = true;
            state->watching = {};
            if (state->root)
                state->root.destroy();
        }
        std::shared_ptr<State> state;
    };

    void suspend(std::coroutine_handle<> handle, std::coroutine_handle<> root)
    {
        state_ = std::make_shared<State>();
        state_->handle = handle;
        state_->root = root;
        Scheduler::main().postAfter(seconds_, [alarm = std::make_shared<Alarm>(state_)] {
            std::shared_ptr<State> state = alarm->state;
            if (state->done)
                return;
            state->done = true;
            state->watching = {};
            state->handle.resume();
        });
        std::weak_ptr<State> weak = state_;
        std::weak_ptr<Player> watched = player_;
        // Told at once with the current value too; resumed on a later turn, outside the
        // player's own notification.
        state_->watching = player_->observeExternalPlaybackActive([weak, watched] {
            auto state = weak.lock();
            auto player = watched.lock();
            if (!state || !player || state->done || !player->isExternalPlaybackActive())
                return;
            state->done = true;
            state->woken = true;
            Scheduler::main().post([state] {
                state->watching = {};
                state->handle.resume();
            });
        });
    }

    std::shared_ptr<Player> player_;
    double seconds_;
    std::shared_ptr<State> state_;
};

std::int64_t externalPlaybackType(const Player& player)
{
    // Looked up quietly: a player without the getter shows -1.
    const auto* getter = player.method("externalPlaybackType");
    if (!getter)
        return -1;
    return Runtime::asInteger((*getter)({})).value_or(-1);
}

}  // namespace

Task<void> Session::handover(std::weak_ptr<Session> weak, std::int64_t generation, fs::path file, fs::path source,
    std::optional<double> at)
{
    // Held from here to the end, so the handover finishes what it started. Whatever overtakes
    // it (a newer start, a stop, closing) has already emptied its fresh player and owns
    // handingOverTo; an overtaken task only leaves.
    std::shared_ptr<Session> self = weak.lock();
    if (!self)
        co_return;
    struct ClearWhenCurrent {
        Session& session;
        std::int64_t generation;
        ~ClearWhenCurrent()
        {
            if (session.swapGeneration != generation)
                return;
            session.handoverPlayer_.reset();
            session.handingOverTo = std::nullopt;
        }
    } clear{*self, generation};
    auto overtaken = [&] { return self->swapGeneration != generation; };

    int attempt = 1;
    bool secondAttemptUsed = false;
    co_await pauseFor(firstWait);
    for (;;) {
        if (overtaken())
            co_return;
        std::shared_ptr<Player> fresh = self->makePlayer();
        self->handoverPlayer_ = fresh;
        std::shared_ptr<PlayerItem> item = self->environment_.media->makeItem(file);
        fresh->replaceCurrentItem(item);

        if (at && MediaTime::isNumeric(*at) && *at > preSeekThreshold) {
            for (int poll = 0; poll < statusPolls && item->status() == PlayerItem::Status::unknown; ++poll) {
                co_await pauseFor(statusPoll);
                if (overtaken())
                    co_return;
            }
            bool landed = false;
            if (item->status() == PlayerItem::Status::readyToPlay) {
                SeekCompletion preSeek(fresh, *at, 0, 0);  // named: see Task.h on awaiting temporaries
                landed = co_await preSeek;
                if (overtaken())
                    co_return;
            }
            logger().notice("AirPlay attempt " + std::to_string(attempt) + ": pre-seek to " +
                SessionLog::whole(*at) + "s landed=" + Text::boolText(landed) + " at " +
                SessionLog::whole(fresh->currentTime()) + "s");
        }

        fresh->play();
        logger().notice("AirPlay attempt " + std::to_string(attempt) +
            ": fresh player created, waiting for external playback");
        // Woken by the player's change; the looks every half second stay as the fallback and
        // bound the wait. Only a full look counts towards the limit.
        for (int look = 0;;) {
            ExternalPlaybackWait wait(fresh, externalPoll);  // named: see Task.h on awaiting temporaries
            bool woken = co_await wait;
            if (overtaken())
                co_return;
            if (fresh->isExternalPlaybackActive() || (!woken && look == externalPolls))
                break;
            if (!woken)
                ++look;
        }

        bool active = fresh->isExternalPlaybackActive();
        std::shared_ptr<PlayerItem> current = fresh->currentItem();
        std::optional<PlayerError> error = current ? current->error() : std::nullopt;
        logger().notice("AirPlay attempt " + std::to_string(attempt) + ": external=" + Text::boolText(active) +
            " type=" + std::to_string(externalPlaybackType(*fresh)) +
            " status=" + std::to_string(current ? static_cast<int>(current->status()) : -1) +
            " err=" + (error ? error->description : "-"));

        if (!active && !secondAttemptUsed) {
            fresh->pause();
            fresh->replaceCurrentItem(nullptr);
            fresh.reset();
            self->handoverPlayer_.reset();
            attempt = 2;
            secondAttemptUsed = true;
            co_await pauseFor(secondAttemptWait);
            continue;
        }
        // A second attempt that is still not external is adopted too: the window then shows it
        // as stalled and the play action retries. The player is not paused first: the adoption
        // goes on playing it, and a pause would reach the receiver as a pause and a play.
        fresh->setActionAtItemEnd(Player::ActionAtItemEnd::pause);
        fresh->setPreventsDisplaySleepDuringVideoPlayback(true);
        self->handoverPlayer_.reset();
        self->adopt(fresh, file, source, at, true, true, true);
        co_return;
    }
}

void Session::retireHandover()
{
    ++swapGeneration;
    if (std::shared_ptr<Player> fresh = std::exchange(handoverPlayer_, nullptr)) {
        logger().notice("AirPlay handover to " + handingOverTo.get().value_or("the TV") + " ended before adoption");
        fresh->pause();
        fresh->replaceCurrentItem(nullptr);
    }
}

void Session::routeChanged(const std::optional<std::string>& to)
{
    assertMainThread();
    // A TV chosen after this computer is the route from now on.
    if (to && playsHere.get())
        playsHere = false;
    const bool continueHere = !to && isPlayingHere() && std::exchange(continueHere_, false);
    const Playback* ready = playback();
    if (!ready)
        return;  // the next start after preparing takes the route of that moment
    // A local start that never played goes on from where it was asked to begin, not from where
    // its key-frame seek landed. An emptied player (a handover under way) has no time: go on
    // from the position shown. A movie that played to its end starts again.
    double time = unplayedStart_ ? *unplayedStart_ : playerTime();
    if (!MediaTime::isNumeric(time))
        time = currentTime.get();
    std::optional<double> at = MediaTime::make(time);
    if (playedToEnd.get())
        at = std::nullopt;
    Playback playing = *ready;
    startPlayback(playing.file, playing.source, at, to.has_value() || continueHere);
}

void Session::verifyResume(const std::shared_ptr<Player>& p, double target)
{
    assertMainThread();
    spawn(resumeCheck(weak_from_this(), p, target, swapGeneration));
}

// Looks twice whether the player has fallen far behind the position it was resumed at. It ends as
// soon as the session or player is gone, another player is current or a newer start has begun.
Task<void> Session::resumeCheck(std::weak_ptr<Session> weak, std::weak_ptr<Player> weakPlayer, double target,
    std::int64_t generation)
{
    for (double wait : resumeChecks) {
        co_await pauseFor(wait);
        std::shared_ptr<Player> p;
        {
            // Locked in an inner block, so the session is not kept alive during the seek below.
            auto self = weak.lock();
            p = weakPlayer.lock();
            if (!self || !p || self->player.get() != p || self->swapGeneration != generation)
                co_return;
        }
        double now = p->currentTime();
        // Only a player that is behind is moved. With a target of 600, a time of 570 seeks back to
        // 600, while 590 is within the drift and 640 is ahead.
        if (MediaTime::isNumeric(now) && std::abs(now - target) > resumeDrift && now < target) {
            logger().notice("resume drifted: at " + SessionLog::whole(now) + "s, wanted " +
                SessionLog::whole(target) + "s; seeking back");
            // Hands over the last reference held here, so waiting for the seek does not keep a
            // discarded player alive.
            SeekCompletion seekBack(std::move(p), MediaTime::make(target), 0, 0);
            co_await seekBack;
        }
    }
}

void Session::nudgeIfStillPaused(const std::shared_ptr<Player>& p, int attempt)
{
    assertMainThread();
    std::weak_ptr<Session> weak = weak_from_this();
    std::weak_ptr<Player> weakPlayer = p;
    Scheduler::main().postAfter(attempt == 1 ? 1.5 : 1.0, [weak, weakPlayer, attempt] {
        auto self = weak.lock();
        auto nudged = weakPlayer.lock();
        if (!self || !nudged || self->player.get() != nudged ||
            nudged->timeControlStatus() != Player::TimeControlStatus::paused ||
            !self->routedDeviceName() || self->playedToEnd.get())
            return;
        if (Scheduler::main().now() - self->lastExternalDrop >= recentDrop) {
            logger().notice("nudge: player still paused after handover, playing again (attempt " +
                std::to_string(attempt) + ")");
            nudged->play();
            return;
        }
        if (attempt < nudgeAttempts)
            self->nudgeIfStillPaused(nudged, attempt + 1);
    });
}

void Session::recoverExternalPlayback(const std::shared_ptr<Player>& p)
{
    assertMainThread();
    // The receiver's session ends with the movie: nothing to re-attach.
    if (!routedDeviceName() || player.get() != p || playedToEnd.get())
        return;
    lastExternalDrop = Scheduler::main().now();
    std::weak_ptr<Session> weak = weak_from_this();
    Scheduler::main().postAfter(reattachDelay, [weak, p] {
        auto self = weak.lock();
        if (!self || self->player.get() != p || !self->routedDeviceName() || p->isExternalPlaybackActive())
            return;
        logger().notice("re-attaching output context");
        if (self->airplay->context) {
            if (auto bind = Runtime::imp(*p, "setOutputContext:"))
                (*bind)(std::vector<RuntimeValue>{self->airplay->context});
        }
    });
}

// Gives the device 3 seconds to take the video, then pauses the player. isStalled does not depend
// on the pause, so the play action can then retry the handover.
void Session::pauseIfStalled(const std::shared_ptr<Player>& p)
{
    assertMainThread();
    std::weak_ptr<Session> weak = weak_from_this();
    std::weak_ptr<Player> weakPlayer = p;
    Scheduler::main().postAfter(stallDelay, [weak, weakPlayer] {
        auto self = weak.lock();
        auto stalled = weakPlayer.lock();
        // A handover under way is left out because it has its own time limit and pauses its own
        // player.
        if (!self || !stalled || self->player.get() != stalled || !self->routedDeviceName() ||
            self->handingOverTo.get() || stalled->isExternalPlaybackActive() ||
            stalled->timeControlStatus() == Player::TimeControlStatus::paused)
            return;
        logger().notice("stalled: " + self->routedDeviceName().value_or("TV") + " did not take the video; paused");
        stalled->pause();
    });
}

void Session::playAction()
{
    assertMainThread();
    bool routed = routedDeviceName().has_value();
    if (preparation()) {
        if (!routed && !isPlayingHere())
            airplay->presentPicker();
    } else if (playback()) {
        if (handingOverTo.get())
            return;
        if (isPlayingHere() && playedToEnd.get()) {
            Playback playing = *playback();
            startPlayback(playing.file, playing.source, std::nullopt, true);
        } else if (isPlayingHere())
            togglePlayPause();
        else if (!routed)
            airplay->presentPicker();
        else if (playedToEnd.get())
            playAgain();
        else if (isStalled())
            retryHandover();
        else
            togglePlayPause();
    } else if (isIdle()) {
        if (!lastMovie.get())
            return;
        fs::path source = lastMovie.get()->source;
        open(source, false);
        askForAppleTV();
    }
}

bool Session::canPlayAction() const
{
    bool routed = routedDeviceName().has_value();
    if (failure())
        return false;
    if (isIdle())
        return lastMovie.get().has_value();
    if (preparation())
        return !routed && !isPlayingHere() && airplay->context != nullptr;
    if (handingOverTo.get())
        return false;
    return routed || isPlayingHere() || airplay->context != nullptr;
}

void Session::togglePlayPause()
{
    assertMainThread();
    if (!canControlPlayback())
        return;
    const std::shared_ptr<Player>& current = player.get();
    // Any status other than paused, including a player waiting to play, is answered with a pause.
    if (current->timeControlStatus() == Player::TimeControlStatus::paused)
        current->play();
    else
        current->pause();
}

void Session::retryHandover()
{
    assertMainThread();
    const Playback* ready = playback();
    if (!ready || !routedDeviceName())
        return;
    double time = playerTime();
    // At 4 seconds, or with no readable time, the saved position is used, or 0 when none is saved;
    // at 7 seconds the player's own time stands.
    if (!MediaTime::isNumeric(time) || time <= retryThreshold)
        time = savedPosition(*environment_.defaults, ready->source).value_or(0);
    Playback playing = *ready;
    startPlayback(playing.file, playing.source, MediaTime::make(time), true);
}

void Session::playAgain()
{
    assertMainThread();
    const Playback* ready = playback();
    if (!ready || !routedDeviceName())
        return;
    Playback playing = *ready;
    startPlayback(playing.file, playing.source, std::nullopt, true);
}

void Session::askForAppleTV()
{
    assertMainThread();
    if (!routedDeviceName() && !isPlayingHere() && currentSource())
        airplay->presentPicker();
}

bool Session::canControlPlayback() const
{
    if (!playback() || handingOverTo.get())
        return false;
    return isPlayingHere() || (routedDeviceName() && isOnAppleTV.get());
}

bool Session::isStalled() const
{
    return playback() && !handingOverTo.get() && routedDeviceName() && !isOnAppleTV.get() && !playedToEnd.get();
}

// Does not ask for a route, so it holds both for a movie on this computer and for a stalled one.
bool Session::showsLiveFrame() const { return playback() && !handingOverTo.get() && !isOnAppleTV.get(); }

}  // namespace telvane
