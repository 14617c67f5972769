// The libmpv player: its handle and settings, items, play and pause, its derived state,
// periodic ticks, the display-sleep hold and the video output.
#include "platform/MpvPlayer.h"

#include "platform/MpvPlayerInternal.h"
#include "support/Diagnostics.h"
#include "support/Scheduler.h"

#include <mpv/client.h>

#include <atomic>
#include <cmath>
#include <filesystem>

namespace telvane {

using namespace mpv;

// What mpv's wakeup callback may touch from its own threads: a flag and the main mailbox.
struct MpvPlayer::Wake {
    // True from the first wakeup until drain() starts reading.
    std::atomic<bool> pending{false};
    std::shared_ptr<Mailbox> mailbox;
    // Weak, so a drain still waiting in the mailbox neither keeps the player alive nor touches it
    // once it is gone.
    std::weak_ptr<RuntimeObject> player;

    // Called from mpv's threads.
    static void callback(void* data)
    {
        auto* wake = static_cast<Wake*>(data);
        // The exchange returns the old value: the first wakeup sees false and posts, and further
        // ones before the drain see true and return. A burst of events thus costs one post.
        if (wake->pending.exchange(true))
            return;
        // Captures a copy of the weak pointer rather than `wake`, which is destroyed with the
        // player while the post may still be queued.
        wake->mailbox->post([player = wake->player] {
            if (auto strong = player.lock())
                static_cast<MpvPlayer*>(strong.get())->drain();
        });
    }
};

std::shared_ptr<MpvPlayer> MpvPlayer::create(Configuration configuration)
{
    assertMainThread();
    return std::make_shared<MpvPlayer>(std::move(configuration));
}

MpvPlayer::MpvPlayer(Configuration configuration) : Player("AVPlayer"), configuration_(std::move(configuration))
{
    define("setOutputContext:", [this](std::span<const RuntimeValue> arguments) -> RuntimeValue {
        // A missing argument or an object of another type ends up as a null context.
        auto object = arguments.empty() ? nullptr : Runtime::asObject(arguments[0]);
        setOutputContext(std::dynamic_pointer_cast<OutputContext>(object));
        return Nothing{};
    });
    // 1 is the platform's number for AirPlay, 0 for none.
    define("externalPlaybackType", [this](auto) -> RuntimeValue {
        return std::int64_t{isExternalPlaybackActive() ? 1 : 0};
    });
}

bool MpvPlayer::ensureCore()
{
    if (core_)
        return true;
    if (coreFailed_)
        return false;
    core_ = MpvCore::create(configuration_.options);
    if (!core_) {
        coreFailed_ = true;
        return false;
    }
    mpv_handle* h = core_->handle();
    mpv_observe_property(h, timePosProperty, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(h, durationProperty, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(h, pauseProperty, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(h, pausedForCacheProperty, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(h, coreIdleProperty, "core-idle", MPV_FORMAT_FLAG);
    mpv_observe_property(h, eofReachedProperty, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(h, seekingProperty, "seeking", MPV_FORMAT_FLAG);
    mpv_observe_property(h, trackListProperty, "track-list", MPV_FORMAT_NODE);
    if (actionAtEnd_ != ActionAtItemEnd::pause)
        mpv_set_property_string(h, "keep-open-pause", "no");
    wake_ = std::make_shared<Wake>();
    wake_->mailbox = Scheduler::main().mailbox();
    wake_->player = weak_from_this();
    mpv_set_wakeup_callback(h, &Wake::callback, wake_.get());
    coreObservers_.notify();
    return true;
}

void MpvPlayer::loadLocally()
{
    if (!item_ || inHandle_)
        return;
    if (probeTask_) {
        probeTask_->cancel();
        probeTask_.reset();
    }
    if (!ensureCore()) {
        item_->fail({"The movie could not be played: the player could not start."});
        return;
    }
    inHandle_ = true;
    // No subtitle until the session chooses one: mpv would switch on whichever track the
    // file flags as default. Set for this file only, so a choice never carries over. An item
    // the probe read keeps the tracks chosen meanwhile.
    std::string options = "sid=no";
    if (probed_) {
        auto chosen = [&](MpvTrack::Kind kind) -> std::string {
            for (const auto& track : item_->tracks())
                if (track.kind == kind && track.selected)
                    return std::to_string(track.id);
            return kind == MpvTrack::Kind::audio ? "auto" : "no";
        };
        options = "aid=" + chosen(MpvTrack::Kind::audio) + ",sid=" + chosen(MpvTrack::Kind::subtitle);
    }
    std::string path = item_->file().string();
    const char* load[] = {"loadfile", path.c_str(), "replace", options.c_str(), nullptr};
    mpv_command_async(core_->handle(), requestData(loadRequest, loadGeneration_), load);
    // It goes on from where it stood without the handle (a receiver's position, a seek).
    if (probed_ && lastPosition_ > 0 && !pendingSeek_)
        seek(lastPosition_, 0, 0);
}

Task<void> MpvPlayer::probeFile(std::weak_ptr<RuntimeObject> player, std::uint64_t generation,
    std::filesystem::path file, Probe probe)
{
    auto work = [file, probe](std::stop_token stop) { return probe(file, stop); };
    std::optional<Probed> probed = co_await background(work);
    if (auto self = player.lock())
        static_cast<MpvPlayer*>(self.get())->onProbed(generation, probed);
}

void MpvPlayer::probeItem()
{
    probeTask_ = spawn(probeFile(weak_from_this(), loadGeneration_, item_->file(), configuration_.probe));
}

void MpvPlayer::onProbed(std::uint64_t generation, const std::optional<Probed>& probed)
{
    if (generation != loadGeneration_ || !item_ || inHandle_)
        return;
    probeTask_.reset();
    if (!probed) {
        // mpv reads it then, and says what is wrong with it.
        loadLocally();
        refresh();
        return;
    }
    probed_ = true;
    item_->setDuration(probed->duration);
    auto item = item_;
    item->loaded(probed->tracks);
    if (item != item_)
        return;
    // A seek asked for meanwhile lands at once: there is no picture here to move.
    if (pendingSeek_) {
        Seek seek = std::move(*pendingSeek_);
        pendingSeek_.reset();
        lastPosition_ = seek.target;
        tickAll(seek.target);
        finishSeek(std::move(seek), true);
    } else {
        tickAll(lastPosition_);
    }
    refresh();
}

MpvPlayer::~MpvPlayer()
{
    if (probeTask_)
        probeTask_->cancel();
    if (core_) {
        // From here on mpv calls nothing of ours.
        mpv_set_wakeup_callback(core_->handle(), nullptr, nullptr);
    }
    externalSubscription_.reset();
    externalEndSubscription_.reset();
    if (external_)
        external_->stop();
    displayHold_.reset();
    if (item_)
        item_->detached();
    for (auto& [raw, observer] : timeObservers_)
        observer->owner = nullptr;
    if (core_) {
        // A video renderer may keep the handle a little longer: it must not go on playing.
        const char* stop[] = {"stop", nullptr};
        mpv_command(core_->handle(), stop);
    }
}

void MpvPlayer::later(std::function<void()> fn)
{
    Scheduler::main().post([weak = weak_from_this(), fn = std::move(fn)] {
        if (weak.lock())
            fn();
    });
}

// -- Settings

void MpvPlayer::setAllowsExternalPlayback(bool allows)
{
    assertMainThread();
    allowsExternal_ = allows;
    if (!allows && external_)
        stopExternal();
}

void MpvPlayer::setActionAtItemEnd(ActionAtItemEnd action)
{
    assertMainThread();
    actionAtEnd_ = action;
    if (core_)
        mpv_set_property_string(core_->handle(), "keep-open-pause", action == ActionAtItemEnd::pause ? "yes" : "no");
    // The action is part of the status: at the end of the file, `pause` reads as paused, while
    // another action can still read as playing.
    refresh();
}

void MpvPlayer::setPreventsDisplaySleepDuringVideoPlayback(bool prevents)
{
    assertMainThread();
    preventsDisplaySleep_ = prevents;
    updateDisplaySleep();
}

// -- Items

void MpvPlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item)
{
    assertMainThread();
    auto next = std::dynamic_pointer_cast<MpvItem>(item);
    if (item && !next) {
        logger().error("player: an item of another player kind was refused");
        return;
    }
    if (next == item_)
        return;
    if (external_)
        stopExternal(false);
    lastEnd_.reset();
    supersedeSeeks();
    if (item_)
        item_->detached();
    // An item plays in one player at a time.
    if (next && next->owner() && next->owner() != this)
        next->owner()->replaceCurrentItem(nullptr);

    item_ = next;
    ++loadGeneration_;
    currentEntry_ = -1;
    loadedEntries_.clear();
    endedEntries_.clear();
    if (probeTask_) {
        probeTask_->cancel();
        probeTask_.reset();
    }
    probed_ = false;
    bool wasInHandle = std::exchange(inHandle_, false);
    loaded_ = false;
    ended_ = false;
    reportedEnd_ = false;
    noSoundLogged_ = false;
    lastError_.clear();
    timePos_ = MediaTime::invalid;
    lastPosition_ = 0;
    eofReached_ = false;
    switchesInFlight_ = 0;

    if (!item_) {
        if (core_ && wasInHandle) {
            const char* stop[] = {"stop", nullptr};
            mpv_command_async(core_->handle(), requestData(otherRequest, 0), stop);
        }
        refresh();
        return;
    }
    item_->startLoading(this);
    // Bound for a receiver: the movie goes there when it plays, and the handle is built only
    // if it comes back here. A file in the handle from before stops, so it does not play on.
    if (routedDevice() && configuration_.probe) {
        if (core_ && wasInHandle) {
            const char* stop[] = {"stop", nullptr};
            mpv_command_async(core_->handle(), requestData(otherRequest, 0), stop);
        }
        probeItem();
    } else {
        loadLocally();
    }
    refresh();
}

// -- Playing

void MpvPlayer::setPause(bool pause)
{
    // Recorded before mpv confirms, so timeControlStatus() reflects the call at once, even without
    // a core.
    pause_ = pause;
    if (!core_)
        return;
    int flag = pause ? 1 : 0;
    mpv_set_property_async(core_->handle(), requestData(otherRequest, 0), "pause", MPV_FORMAT_FLAG, &flag);
}

void MpvPlayer::play()
{
    assertMainThread();
    if (external_) {
        logger().notice("external playback: play at " + wholeSeconds(external_->currentTime()) + "s");
        external_->play();
        refresh();
        return;
    }
    if (auto device = routedDevice(); device && item_) {
        startExternal(device, MediaTime::isNumeric(currentTime()) ? currentTime() : 0);
        return;
    }
    loadLocally();
    setPause(false);
    refresh();
}

void MpvPlayer::pause()
{
    assertMainThread();
    if (external_) {
        logger().notice("external playback: pause at " + wholeSeconds(external_->currentTime()) + "s");
        external_->pause();
        refresh();
        return;
    }
    setPause(true);
    refresh();
}

// Sources are tried in order: the receiver, the newest seek target, the seek under way, mpv's own
// time, then the last known position. Playing at 10 with a seek to 50 running and one to 80
// waiting gives 80.
double MpvPlayer::currentTime() const
{
    assertMainThread();
    if (external_)
        return external_->currentTime();
    if (!item_)
        return MediaTime::invalid;
    // While a seek runs the player stands at its target, as the platform's player does.
    if (pendingSeek_)
        return pendingSeek_->target;
    if (inflightSeek_)
        return inflightSeek_->target;
    if (MediaTime::isNumeric(timePos_))
        return timePos_;
    return lastPosition_;
}

// The order of the checks decides the result. A receiver overrides all local state, a requested
// pause overrides loading or buffering, and a failed or ended item reads as paused rather than as
// waiting forever.
Player::TimeControlStatus MpvPlayer::timeControlStatus() const
{
    assertMainThread();
    if (external_) {
        switch (external_->state()) {
        case ExternalPlayback::State::starting:
            return TimeControlStatus::waitingToPlay;
        case ExternalPlayback::State::playing:
            return TimeControlStatus::playing;
        case ExternalPlayback::State::paused:
        case ExternalPlayback::State::ended:
            return TimeControlStatus::paused;
        }
    }
    if (pause_)
        return TimeControlStatus::paused;
    if (!item_)
        return TimeControlStatus::waitingToPlay;  // told to play, with nothing to play
    if (item_->status() == PlayerItem::Status::failed || ended_)
        return TimeControlStatus::paused;
    if (eofReached_ && actionAtEnd_ == ActionAtItemEnd::pause)
        return TimeControlStatus::paused;
    // mpv's core is also idle while it holds the last frame, so idleness counts as waiting only
    // before the end is reached.
    if (!loaded_ || pausedForCache_ || seeking_ || inflightSeek_ || pendingSeek_ || (coreIdle_ && !eofReached_))
        return TimeControlStatus::waitingToPlay;
    return TimeControlStatus::playing;
}

// -- Events

void MpvPlayer::drain()
{
    assertMainThread();
    if (!core_)
        return;
    auto self = shared_from_this();  // an observer may let go of the player meanwhile
    // Cleared before the queue is read: a wakeup during the loop then posts another drain.
    // Clearing it afterwards could strand an event that arrived just after the last read.
    wake_->pending = false;
    while (true) {
        // A timeout of 0 returns without waiting. The event is valid only until the next call, so
        // it is handled before the loop goes round.
        mpv_event* event = mpv_wait_event(core_->handle(), 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handle(*event);
        // Runs after each event, so a status that lasts for just one event still reaches the
        // observers.
        refresh();
    }
}

// -- State, ticks and the display

void MpvPlayer::refresh()
{
    TimeControlStatus status = timeControlStatus();
    bool external = isExternalPlaybackActive();
    bool statusChanged = status != lastStatus_;
    bool externalChanged = external != lastExternal_;
    // The new values are stored before anyone is notified. An observer may call play() or pause(),
    // which come back here, and the nested call must compare against the current state to avoid
    // reporting the same change twice.
    lastStatus_ = status;
    lastExternal_ = external;
    updateDisplaySleep();
    if (externalChanged)
        externalObservers_.notify();
    if (statusChanged) {
        statusObservers_.notify();
        // A status change also ticks time observers outside their interval, so a display shows the
        // exact position when playback pauses or resumes.
        double time = currentTime();
        if (MediaTime::isNumeric(time))
            tickAll(time);
        if (external_ && status == TimeControlStatus::playing)
            scheduleExternalTick();
    }
}

Player::TimeObserverToken MpvPlayer::addPeriodicTimeObserver(double interval, std::function<void(double)> tick)
{
    assertMainThread();
    // The lower bound keeps later divisions by the interval away from zero. The map shares
    // ownership with the returned token, so the observer keeps ticking until it is removed, even
    // if the caller drops the token.
    auto observer = std::make_shared<TimeObserver>(TimeObserver{this, std::max(interval, 0.01), std::move(tick)});
    timeObservers_[observer.get()] = observer;
    return observer;
}

void MpvPlayer::removeTimeObserver(const TimeObserverToken& token)
{
    assertMainThread();
    auto* observer = static_cast<TimeObserver*>(token.get());
    auto found = timeObservers_.find(observer);
    // The address serves only as a lookup key, so a null or foreign token is reported and not
    // followed.
    if (found == timeObservers_.end() || found->second != token) {
        logger().error("player: a time observer of another player cannot be removed here");
        return;
    }
    timeObservers_.erase(found);
}

void MpvPlayer::tickAll(double time)
{
    // Ticks may add or remove observers, so the loop runs over a copy, and the count check skips
    // those an earlier tick removed.
    auto observers = timeObservers_;
    for (auto& [raw, observer] : observers) {
        if (!timeObservers_.count(raw))
            continue;
        // Recorded so that checkTicks() does not tick again within the same interval. The small
        // addend absorbs rounding: 0.3 / 0.1 comes out just under 3 and would otherwise fall into
        // bucket 2.
        observer->lastBucket = std::floor(time / observer->interval + 1e-9);
        observer->tick(time);
    }
}

void MpvPlayer::checkTicks(double time)
{
    auto observers = timeObservers_;
    for (auto& [raw, observer] : observers) {
        double bucket = std::floor(time / observer->interval + 1e-9);
        // Ticks when the time enters another interval, forwards or backwards. With 0.5 seconds,
        // 1.2 and 1.4 share bucket 2 and tick once, and 1.5 opens bucket 3. A jump over several
        // intervals gives one tick.
        if (bucket == observer->lastBucket || !timeObservers_.count(raw))
            continue;
        observer->lastBucket = bucket;
        observer->tick(time);
    }
}

Subscription MpvPlayer::observeExternalPlaybackActive(std::function<void()> observer)
{
    assertMainThread();
    // Called once before it is registered, so the observer starts from the current state; it must
    // not be empty.
    observer();
    return externalObservers_.add(std::move(observer));
}

Subscription MpvPlayer::observeTimeControlStatus(std::function<void()> observer)
{
    assertMainThread();
    observer();
    return statusObservers_.add(std::move(observer));
}

void MpvPlayer::updateDisplaySleep()
{
    // Waiting to play keeps the hold, so the display does not sleep during buffering. Reads
    // lastStatus_, which refresh() must have updated first.
    bool wants = preventsDisplaySleep_ && !external_ && item_ && item_->hasVideo()
        && lastStatus_ != TimeControlStatus::paused && configuration_.holdDisplayAwake;
    // An existing hold is kept, since refresh() comes here after every event and would otherwise
    // take a new one each time.
    if (wants && !displayHold_)
        displayHold_ = configuration_.holdDisplayAwake(displaySleepReason);
    else if (!wants)
        displayHold_.reset();
}

// -- The video item

void MpvPlayer::videoAttached()
{
    assertMainThread();
    if (!core_)
        return;
    // Also after the renderer let go on its own (its window hid): each new context takes over.
    videoAttached_ = true;
    // The first player to decode for a window probes every method; the next ones take its answer.
    std::string hwdec = MpvHardwareDecoding::choice();
    if (hwdec == "auto-safe" && !hardwareProbe_) {
        hardwareProbe_.emplace();
        mpv_request_log_messages(core_->handle(), "v");  // the decoder tells its outcome only there
    }
    mpv_set_property_string(core_->handle(), "hwdec", hwdec.c_str());
    mpv_set_property_string(core_->handle(), "vo", "libmpv");
}

void MpvPlayer::endHardwareProbe()
{
    if (!hardwareProbe_)
        return;
    hardwareProbe_.reset();
    mpv_request_log_messages(core_->handle(), "warn");
}

void MpvPlayer::videoDetached()
{
    assertMainThread();
    if (!core_ || !videoAttached_)
        return;
    videoAttached_ = false;
    endHardwareProbe();
    mpv_set_property_string(core_->handle(), "vo", "null");
}

}  // namespace telvane
