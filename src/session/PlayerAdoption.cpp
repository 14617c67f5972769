// Player adoption and observation: (re)starting playback, taking a player and its item into the
// session, and the observers that keep the published state in step with the player.
#include "session/Session.h"

#include "platform/Player.h"
#include "routing/AirPlay.h"
#include "routing/SleepGuard.h"
#include "session/SessionLog.h"
#include "support/Diagnostics.h"
#include "support/Text.h"

namespace telvane {

namespace fs = std::filesystem;

namespace {

// A start position worth seeking to; the first second is where playback begins anyway.
constexpr double seekThreshold = 1.0;
// A start position worth checking the resume of.
constexpr double resumeCheckThreshold = 10.0;
// Positions before this are the opening frames, not a poster.
constexpr double posterThreshold = 5.0;
constexpr double tickInterval = 0.5;
// At 0.5 s a tick, 10 ticks put a position save about every 5 s of playback.
constexpr std::int64_t ticksPerSave = 10;
// 120 ticks at 0.5 s make about a minute between poster refreshes.
constexpr std::int64_t ticksPerPoster = 120;
constexpr double tracksDelay = 4.0;

// False for an absent or non-numeric position, and the comparison is strict: with seekThreshold,
// exactly 1.0 does not count as above.
bool isAbove(const std::optional<double>& at, double threshold)
{
    return at && MediaTime::isNumeric(*at) && *at > threshold;
}

// Keeps an observation alive in a list of tokens.
std::shared_ptr<void> token(Subscription subscription)
{
    // The shared_ptr<void> remembers how to destroy the Subscription it was made from, so clearing
    // a list of tokens destroys the subscriptions in it without the list knowing their type.
    return std::make_shared<Subscription>(std::move(subscription));
}

}  // namespace

std::optional<std::string> Session::routedDeviceName() const { return airplay->deviceName.get(); }

// The item's own length, passed on unchecked. It may be non-numeric, which is why adopt and the
// tick in observe test it with MediaTime::isNumeric before publishing it.
std::optional<double> Session::currentItemDuration() const
{
    auto item = player.get()->currentItem();
    if (!item)
        return std::nullopt;
    return item->duration();
}

double Session::playerTime() const { return player.get()->currentTime(); }

std::shared_ptr<Player> Session::makePlayer()
{
    std::shared_ptr<Player> fresh = environment_.media->makePlayer();
    fresh->setAllowsExternalPlayback(true);
    if (airplay->context) {
        // Without the binding the player keeps the system route.
        if (auto bind = Runtime::imp(*fresh, "setOutputContext:"))
            (*bind)(std::vector<RuntimeValue>{airplay->context});
    }
    return fresh;
}

// Empties the current player first, then takes one of two ways: without a routed device the same
// player is adopted with the new file at once, with one the work goes to the handover coroutine
// and this returns before the movie is loaded.
void Session::startPlayback(const fs::path& file, const fs::path& source, std::optional<double> at, bool play)
{
    assertMainThread();
    const std::shared_ptr<Player> current = player.get();
    current->pause();
    // Observers go before the item does, so that emptying the player is not reported as an event
    // of the movie being left.
    detachObservers(current);
    current->replaceCurrentItem(nullptr);

    retireHandover();
    // Read after retireHandover, so the handover spawned below carries the number in force once
    // the earlier one is retired.
    std::int64_t generation = swapGeneration;
    currentTime = at.value_or(0);
    // The stored length stands in until the item reports a numeric one of its own.
    duration = storedDuration(source);
    if (playedToEnd.get())
        playedToEnd = false;

    std::optional<std::string> device = routedDeviceName();
    if (!device) {
        if (handingOverTo.get())
            handingOverTo = std::nullopt;  // the handover it overtook is over
        adopt(current, file, source, at, false, false, play);
        return;
    }
    // Set before the coroutine is spawned: while it holds a name, capturePoster drops its requests
    // and canControlPlayback is false.
    handingOverTo = device;
    unplayedStart_.reset();
    spawn(handover(weak_from_this(), generation, file, source, at));
}

void Session::adopt(const std::shared_ptr<Player>& p, const fs::path& file, const fs::path& source,
    std::optional<double> at, bool reuseItem, bool alreadySeeked, bool play)
{
    assertMainThread();
    player = p;
    observe(p);
    // A player already playing on the receiver puts the movie there now, not at the posted
    // report: the handover ends as this returns, and what looks in between (the live stream,
    // which joins its segments once no receiver reads them) must not find neither.
    if (p->isExternalPlaybackActive() && !isOnAppleTV.get())
        isOnAppleTV = true;

    std::shared_ptr<PlayerItem> item = reuseItem ? p->currentItem() : nullptr;
    if (!item)
        item = environment_.media->makeItem(file);

    // The session holds these subscriptions, so callbacks holding the session strongly would keep
    // it alive in a cycle. Each callback locks its pointers and does nothing once either is gone.
    std::weak_ptr<Session> weak = weak_from_this();
    std::weak_ptr<PlayerItem> weakItem = item;
    itemObservers.clear();
    itemObservers.push_back(token(item->observeStatus([weak, weakItem, source] {
        Scheduler::main().post([weak, weakItem, source] {
            auto self = weak.lock();
            auto changed = weakItem.lock();
            if (self && changed)
                self->itemStatusChanged(changed, source);
        });
    })));
    itemNotification = token(item->observeFailedToPlayToEnd([weak, source](std::optional<PlayerError> error) {
        if (auto self = weak.lock())
            self->playbackFailed(error, source);
    }));
    itemObservers.push_back(token(item->observePlayedToEnd([weak, weakItem] {
        auto self = weak.lock();
        auto ended = weakItem.lock();
        if (self && ended)
            self->itemPlayedToEnd(ended);
    })));
    // Installed only now, with the observers already attached, so that an early status change or
    // failure is seen. A reused item is already the current one and is left untouched.
    if (p->currentItem() != item)
        p->replaceCurrentItem(item);

    currentTime = at.value_or(0);
    duration = storedDuration(source);
    // A handed-over item knows its length already: shown now, not at the first tick.
    if (double known = item->duration(); MediaTime::isNumeric(known) && known > 0)
        duration = known;
    if (playedToEnd.get())
        playedToEnd = false;
    // These belong to the previous item and must not be offered for the new one; they stay null
    // until loadTracks runs after tracksDelay.
    subtitleGroup = nullptr;
    audioGroup = nullptr;
    selectedSubtitle = nullptr;
    selectedAudio = nullptr;

    Scheduler::main().postAfter(tracksDelay, [weak, weakItem] {
        auto self = weak.lock();
        auto adopted = weakItem.lock();
        // Another movie may have been opened during the 4 s wait; its item is then the current
        // one, and this call does nothing.
        if (self && adopted && self->player.get()->currentItem() == adopted)
            self->loadTracks(adopted);
    });

    unplayedStart_.reset();
    // For example, a start at 0.8 s is not sought at all, while one at 90 s is; if the movie is to
    // stay paused, unplayedStart_ then holds 90 until the player reports playing.
    if (!alreadySeeked && isAbove(at, seekThreshold)) {
        p->seek(*at, 0, MediaTime::infinity);
        if (!play)
            unplayedStart_ = *at;  // until it plays, it stands there, wherever the seek lands
    }
    if (isAbove(at, resumeCheckThreshold))
        verifyResume(p, *at);
    if (play) {
        // A handed-over player already plays: telling it again would reach the receiver.
        if (p->timeControlStatus() == Player::TimeControlStatus::paused)
            p->play();
        nudgeIfStillPaused(p, 1);
    }

    logger().notice(std::string(play ? "playing" : "ready, paused") + " " + file.filename().string() + " on " +
        routedDeviceName().value_or("this computer") + " from " + SessionLog::whole(at.value_or(0)) +
        "s external=" + Text::boolText(p->isExternalPlaybackActive()));

    // capturePoster needs the Playback phase, which runPreparation sets before it calls
    // startPlayback.
    if (!poster.get())
        capturePoster(at);
}

// Replaces the player's subscriptions but only overwrites timeObserver, so an earlier player has
// to go through detachObservers first for its tick to be removed.
void Session::observe(const std::shared_ptr<Player>& p)
{
    assertMainThread();
    std::weak_ptr<Session> weak = weak_from_this();
    std::weak_ptr<Player> weakPlayer = p;
    playerObservers.clear();

    playerObservers.push_back(token(p->observeExternalPlaybackActive([weak, weakPlayer] {
        auto observed = weakPlayer.lock();
        if (!observed)
            return;
        // Read here rather than in the posted task, which may run after the state has changed
        // again.
        bool active = observed->isExternalPlaybackActive();
        logger().notice(std::string("externalPlayback ") + Text::boolText(active));
        Scheduler::main().post([weak, weakPlayer, active] {
            auto self = weak.lock();
            auto changed = weakPlayer.lock();
            if (!self || !changed)
                return;
            if (active) {
                self->isOnAppleTV = true;
                return;
            }
            self->recoverExternalPlayback(changed);
            self->pauseIfStalled(changed);
            // isOnAppleTV falls only after a whole second without external playback.
            Scheduler::main().postAfter(1.0, [weak, weakPlayer] {
                auto later = weak.lock();
                auto still = weakPlayer.lock();
                // Checked afresh after the delay: if external playback drops and is back 0.4 s
                // later, isOnAppleTV stays true throughout. A player replaced meanwhile no longer
                // has a say.
                if (later && still && later->player.get() == still && !still->isExternalPlaybackActive())
                    later->isOnAppleTV = false;
            });
        });
    })));

    playerObservers.push_back(token(p->observeTimeControlStatus([weak, weakPlayer] {
        auto observed = weakPlayer.lock();
        if (!observed)
            return;
        // Any status but paused counts as playing, and so keeps the sleep guard active.
        bool playing = observed->timeControlStatus() != Player::TimeControlStatus::paused;
        // Taken at the moment of the change, so the position saved below is where the player
        // paused, not where it stands when the task runs.
        double time = observed->currentTime();
        Scheduler::main().post([weak, weakPlayer, playing, time] {
            auto self = weak.lock();
            if (!self)
                return;
            self->isPlaying = playing;
            self->sleepGuard->setActive(playing);
            auto changed = weakPlayer.lock();
            if (playing && changed && self->player.get() == changed)
                self->unplayedStart_.reset();
            if (!playing && changed && self->player.get() == changed) {
                self->rememberPosition(time);
                // A pause at 3 s saves the position but takes no poster.
                if (isAbove(time, posterThreshold))
                    self->capturePoster(time);
            }
        });
    })));

    Player::TimeObserverToken tick = p->addPeriodicTimeObserver(tickInterval, [weak, weakPlayer](double time) {
        auto self = weak.lock();
        if (!self || !MediaTime::isNumeric(time))
            return;  // not counted
        // While the user is seeking, currentTime is left alone, or each tick would pull it back to
        // the player's position.
        if (!self->isSeeking.get())
            self->currentTime = time;
        if (auto observed = weakPlayer.lock()) {
            if (auto item = observed->currentItem(); item && MediaTime::isNumeric(item->duration()))
                self->duration = item->duration();
        }
        self->ticks += 1;
        if (self->ticks % ticksPerSave == 0)
            self->rememberPosition(time);
        if (self->ticks % ticksPerPoster == 0 && self->isPlaying.get() && time > posterThreshold)
            self->capturePoster(time);
    });
    // The player is kept with its token because the token must be handed back to the player that
    // issued it.
    timeObserver = std::pair(p, tick);
}

void Session::detachObservers(const std::shared_ptr<Player>& from)
{
    assertMainThread();
    playerObservers.clear();
    // A tick registered on another player is left in place; the subscriptions are dropped
    // whichever player is given.
    if (timeObserver && timeObserver->first == from) {
        from->removeTimeObserver(timeObserver->second);
        timeObserver.reset();
    }
    itemObservers.clear();
    itemNotification.reset();
}

void Session::itemStatusChanged(const std::shared_ptr<PlayerItem>& item, const fs::path& source)
{
    assertMainThread();
    std::optional<PlayerError> error = item->error();
    logger().notice("item status " + std::to_string(static_cast<int>(item->status())) +
        " error=" + (error ? error->description : "none"));
    // Other statuses are only logged. If the same failure also arrives through
    // observeFailedToPlayToEnd, the second report finds the phase no longer Playback and is
    // ignored.
    if (item->status() == PlayerItem::Status::failed)
        playbackFailed(error, source);
}

void Session::itemPlayedToEnd(const std::shared_ptr<PlayerItem>& item)
{
    assertMainThread();
    // A late report from an item already replaced must not mark the movie now shown as finished.
    if (!playback() || player.get()->currentItem() != item)
        return;
    logger().notice("played to the end: " + item->file().filename().string() + " on " +
        routedDeviceName().value_or("this computer"));
    rememberFinished();
    playedToEnd = true;
}

void Session::playbackFailed(const std::optional<PlayerError>& error, const fs::path& source)
{
    assertMainThread();
    if (!playback())
        return;  // a stale item of a movie no longer shown
    // Playback is stopped before the failure is published. Re-encoding is offered only if this
    // movie was not opened with forceTranscode, which open() keeps in lastWasTranscode_.
    stopPlayback();
    phase = Failure{source, error ? error->description : "The movie stopped unexpectedly.", !lastWasTranscode_};
}

}  // namespace telvane
