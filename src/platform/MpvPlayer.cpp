// Local playback on libmpv: loading items, mpv's events and properties turned into the
// player's state, seeks one at a time, periodic ticks and the display-sleep hold.
#include "platform/MpvPlayer.h"

#include "support/Diagnostics.h"
#include "support/Scheduler.h"

#include <mpv/client.h>

#include <atomic>
#include <cmath>
#include <filesystem>

namespace telvane {

namespace {

// Observed properties, by reply id.
enum Property : std::uint64_t {
    timePosProperty = 1,
    durationProperty,
    pauseProperty,
    pausedForCacheProperty,
    coreIdleProperty,
    eofReachedProperty,
    seekingProperty,
    trackListProperty,
};

// Asynchronous requests: the kind in the low byte, a generation above it.
enum Request : std::uint64_t { loadRequest = 1, seekRequest, switchRequest, otherRequest };
std::uint64_t requestData(Request kind, std::uint64_t generation) { return generation << 8 | kind; }

// A file that stops this much before its length did not play to the end.
constexpr double endTolerance = 1.5;
// A key-frame seek may land this far past its window and still count as landed (one frame).
constexpr double frameTolerance = 0.05;

std::string wholeSeconds(double seconds)
{
    return std::to_string(static_cast<long long>(std::isfinite(seconds) ? std::trunc(seconds) : 0));
}

std::string clock(double seconds)
{
    long long total = static_cast<long long>(std::max(0.0, std::trunc(seconds)));
    std::string s = std::to_string(total % 60);
    if (s.size() < 2)
        s = "0" + s;
    return std::to_string(total / 60) + ":" + s;
}

}  // namespace

// What mpv's wakeup callback may touch from its own threads: a flag and the main mailbox.
struct MpvPlayer::Wake {
    std::atomic<bool> pending{false};
    std::shared_ptr<Mailbox> mailbox;
    std::weak_ptr<RuntimeObject> player;

    // Called from mpv's threads.
    static void callback(void* data)
    {
        auto* wake = static_cast<Wake*>(data);
        if (wake->pending.exchange(true))
            return;
        wake->mailbox->post([player = wake->player] {
            if (auto strong = player.lock())
                static_cast<MpvPlayer*>(strong.get())->drain();
        });
    }
};

std::shared_ptr<MpvPlayer> MpvPlayer::create(Configuration configuration)
{
    assertMainThread();
    auto player = std::make_shared<MpvPlayer>(std::move(configuration));
    player->start();
    return player;
}

MpvPlayer::MpvPlayer(Configuration configuration) : Player("AVPlayer"), configuration_(std::move(configuration))
{
    define("setOutputContext:", [this](std::span<const RuntimeValue> arguments) -> RuntimeValue {
        auto object = arguments.empty() ? nullptr : Runtime::asObject(arguments[0]);
        setOutputContext(std::dynamic_pointer_cast<OutputContext>(object));
        return Nothing{};
    });
    // 1 is the platform's number for AirPlay, 0 for none.
    define("externalPlaybackType", [this](auto) -> RuntimeValue {
        return std::int64_t{isExternalPlaybackActive() ? 1 : 0};
    });
}

void MpvPlayer::start()
{
    core_ = MpvCore::create(configuration_.options);
    if (!core_)
        return;
    mpv_handle* h = core_->handle();
    mpv_observe_property(h, timePosProperty, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(h, durationProperty, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(h, pauseProperty, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(h, pausedForCacheProperty, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(h, coreIdleProperty, "core-idle", MPV_FORMAT_FLAG);
    mpv_observe_property(h, eofReachedProperty, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(h, seekingProperty, "seeking", MPV_FORMAT_FLAG);
    mpv_observe_property(h, trackListProperty, "track-list", MPV_FORMAT_NODE);
    wake_ = std::make_shared<Wake>();
    wake_->mailbox = Scheduler::main().mailbox();
    wake_->player = weak_from_this();
    mpv_set_wakeup_callback(h, &Wake::callback, wake_.get());
}

MpvPlayer::~MpvPlayer()
{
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
        stopExternal();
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
    loaded_ = false;
    ended_ = false;
    reportedEnd_ = false;
    noSoundLogged_ = false;
    lastError_.clear();
    timePos_ = MediaTime::invalid;
    lastPosition_ = 0;
    eofReached_ = false;
    switchesInFlight_ = 0;

    if (!core_) {
        if (item_) {
            item_->startLoading(this);
            item_->fail({"The movie could not be played: the player could not start."});
        }
        refresh();
        return;
    }
    if (item_) {
        item_->startLoading(this);
        std::string path = item_->file().string();
        const char* load[] = {"loadfile", path.c_str(), "replace", nullptr};
        mpv_command_async(core_->handle(), requestData(loadRequest, loadGeneration_), load);
    } else {
        const char* stop[] = {"stop", nullptr};
        mpv_command_async(core_->handle(), requestData(otherRequest, 0), stop);
    }
    refresh();
}

// -- Playing

void MpvPlayer::setPause(bool pause)
{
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
    if (!loaded_ || pausedForCache_ || seeking_ || inflightSeek_ || pendingSeek_ || (coreIdle_ && !eofReached_))
        return TimeControlStatus::waitingToPlay;
    return TimeControlStatus::playing;
}

// -- Seeking

void MpvPlayer::seek(double time, double toleranceBefore, double toleranceAfter, std::function<void(bool)> completion)
{
    assertMainThread();
    if (external_) {
        logger().notice("external playback: seek to " + wholeSeconds(time) + "s");
        external_->seek(time, [weak = weak_from_this(), completion = std::move(completion)](bool finished) {
            if (weak.lock() && completion)
                completion(finished);
        });
        return;
    }
    if (!item_ || !std::isfinite(time) || item_->status() == PlayerItem::Status::failed) {
        if (completion)
            later([completion = std::move(completion)] { completion(false); });
        return;
    }
    supersedeSeeks();
    Seek seek;
    seek.target = std::max(0.0, time);
    seek.before = std::max(0.0, toleranceBefore);
    seek.after = std::max(0.0, toleranceAfter);
    seek.completion = std::move(completion);
    // A key-frame seek is only taken where it may land late: it is checked when it lands.
    seek.exact = !std::isinf(seek.after);
    pendingSeek_ = std::move(seek);
    issueNextSeek();
    refresh();
}

bool MpvPlayer::seekBlocked() const
{
    // mpv lands a seek in the wrong place when a track switch or another seek is still under way.
    return !loaded_ || inflightSeek_ || switchesInFlight_ > 0;
}

void MpvPlayer::issueNextSeek()
{
    if (!pendingSeek_ || seekBlocked() || !core_)
        return;
    Seek seek = std::move(*pendingSeek_);
    pendingSeek_.reset();
    double here = MediaTime::isNumeric(timePos_) ? timePos_ : 0;
    double amount = seek.target;
    const char* flags = "absolute+exact";
    if (!seek.exact) {
        if (std::isinf(seek.before)) {
            flags = "absolute+keyframes";
        } else if (seek.target > here) {
            // Only a forward seek looks for the next key frame; an absolute one takes the one before.
            flags = "relative+keyframes";
            amount = seek.target - here;
        } else {
            seek.exact = true;
        }
    }
    mpv_node arguments[3];
    arguments[0].format = MPV_FORMAT_STRING;
    arguments[0].u.string = const_cast<char*>("seek");
    arguments[1].format = MPV_FORMAT_DOUBLE;
    arguments[1].u.double_ = amount;
    arguments[2].format = MPV_FORMAT_STRING;
    arguments[2].u.string = const_cast<char*>(flags);
    mpv_node_list list{3, arguments, nullptr};
    mpv_node command;
    command.format = MPV_FORMAT_NODE_ARRAY;
    command.u.list = &list;
    seek.issued = true;
    seek.sawSeekEvent = false;
    inflightSeek_ = std::move(seek);
    mpv_command_node_async(core_->handle(), requestData(seekRequest, loadGeneration_), &command);
}

void MpvPlayer::finishSeek(Seek seek, bool finished)
{
    if (!seek.completion)
        return;
    if (finished) {
        seek.completion(true);
    } else {
        later([completion = std::move(seek.completion)] { completion(false); });
    }
}

void MpvPlayer::supersedeSeeks()
{
    // A seek that mpv already runs still lands; it just no longer reports for anyone.
    if (inflightSeek_) {
        finishSeek(std::move(*inflightSeek_), false);
        inflightSeek_->completion = nullptr;
        inflightSeek_->exact = true;
    }
    if (pendingSeek_) {
        finishSeek(std::move(*pendingSeek_), false);
        pendingSeek_.reset();
    }
}

void MpvPlayer::onPlaybackRestart()
{
    if (inflightSeek_ && inflightSeek_->sawSeekEvent) {
        Seek seek = std::move(*inflightSeek_);
        inflightSeek_.reset();
        // The position event may still be on its way (it showed the target while seeking).
        double position = 0;
        if (mpv_get_property(core_->handle(), "time-pos", MPV_FORMAT_DOUBLE, &position) >= 0)
            timePos_ = lastPosition_ = position;
        double landed = MediaTime::isNumeric(timePos_) ? timePos_ : seek.target;
        double duration = item_ ? item_->duration() : MediaTime::invalid;
        // Past the end the last frame is as far as it goes.
        bool beyondEnd = MediaTime::isNumeric(duration) && seek.target >= duration - frameTolerance;
        bool inside = beyondEnd
            || (landed >= seek.target - seek.before - 0.001 && landed <= seek.target + seek.after + frameTolerance);
        if (!inside && !seek.corrected && !pendingSeek_ && seek.completion) {
            // A key frame outside the window, or mpv still settling a track switch (it then
            // lands on a key frame even when asked for an exact seek): land exactly, once more.
            seek.exact = true;
            seek.corrected = true;
            pendingSeek_ = std::move(seek);
        } else {
            tickAll(landed);
            finishSeek(std::move(seek), true);
        }
    }
    issueNextSeek();
}

// -- Tracks

void MpvPlayer::selectTrack(MpvTrack::Kind kind, std::optional<std::int64_t> id)
{
    assertMainThread();
    if (!core_ || !loaded_)
        return;
    const char* property = MpvTrack::property(kind);
    ++switchesInFlight_;
    std::uint64_t data = requestData(switchRequest, loadGeneration_);
    if (id) {
        std::int64_t value = *id;
        mpv_set_property_async(core_->handle(), data, property, MPV_FORMAT_INT64, &value);
    } else {
        const char* off = "no";
        mpv_set_property_async(core_->handle(), data, property, MPV_FORMAT_STRING, &off);
    }
}

// -- Events

void MpvPlayer::drain()
{
    assertMainThread();
    if (!core_)
        return;
    auto self = shared_from_this();  // an observer may let go of the player meanwhile
    wake_->pending = false;
    while (true) {
        mpv_event* event = mpv_wait_event(core_->handle(), 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handle(*event);
        refresh();
    }
}

void MpvPlayer::handle(const mpv_event& event)
{
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* change = static_cast<const mpv_event_property*>(event.data);
        onProperty(event.reply_userdata, change->data, change->format);
        break;
    }
    case MPV_EVENT_COMMAND_REPLY: {
        const auto* reply = static_cast<const mpv_event_command*>(event.data);
        onCommandReply(event.reply_userdata, event.error, &reply->result);
        break;
    }
    case MPV_EVENT_SET_PROPERTY_REPLY:
        onCommandReply(event.reply_userdata, event.error, nullptr);
        break;
    case MPV_EVENT_START_FILE:
        startedEntry_ = static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id;
        break;
    case MPV_EVENT_FILE_LOADED:
        if (startedEntry_ >= 0 && startedEntry_ == currentEntry_)
            onFileLoaded();
        else
            loadedEntries_[startedEntry_] = true;
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        if (end->playlist_entry_id == currentEntry_)
            onFileEnded(end->reason, end->error);
        else
            endedEntries_[end->playlist_entry_id] = {end->reason, end->error};
        break;
    }
    case MPV_EVENT_SEEK:
        if (inflightSeek_)
            inflightSeek_->sawSeekEvent = true;
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        if (loaded_)
            onPlaybackRestart();
        break;
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* message = static_cast<const mpv_event_log_message*>(event.data);
        onLogMessage(message->prefix, message->level, message->text);
        break;
    }
    default:
        break;
    }
}

void MpvPlayer::onCommandReply(std::uint64_t userdata, int error, const void* result)
{
    auto kind = static_cast<Request>(userdata & 0xff);
    std::uint64_t generation = userdata >> 8;
    switch (kind) {
    case loadRequest: {
        if (generation != loadGeneration_)
            return;
        const auto* node = static_cast<const mpv_node*>(result);
        if (error < 0 || !node || node->format != MPV_FORMAT_NODE_MAP) {
            if (item_)
                item_->fail({describeFailure(error)});
            supersedeSeeks();
            return;
        }
        for (int i = 0; i < node->u.list->num; ++i) {
            if (std::string(node->u.list->keys[i]) == "playlist_entry_id" && node->u.list->values[i].format == MPV_FORMAT_INT64)
                currentEntry_ = node->u.list->values[i].u.int64;
        }
        // Events of this entry that came before its reply.
        if (auto ended = endedEntries_.find(currentEntry_); ended != endedEntries_.end()) {
            if (loadedEntries_.count(currentEntry_))
                onFileLoaded();
            onFileEnded(ended->second.first, ended->second.second);
        } else if (loadedEntries_.count(currentEntry_)) {
            onFileLoaded();
        }
        break;
    }
    case seekRequest:
        if (error < 0 && generation == loadGeneration_ && inflightSeek_) {
            Seek seek = std::move(*inflightSeek_);
            inflightSeek_.reset();
            finishSeek(std::move(seek), false);
            issueNextSeek();
        }
        break;
    case switchRequest:
        if (generation != loadGeneration_)
            return;
        // mpv has reconfigured the track by the time it replies (measured on 0.35: no
        // playback restart follows a switch), so a waiting seek may go now.
        if (switchesInFlight_ > 0)
            --switchesInFlight_;
        if (switchesInFlight_ == 0 && item_ && loaded_) {
            // Track lists reported during the switch may show the selection before it.
            mpv_node list;
            if (mpv_get_property(core_->handle(), "track-list", MPV_FORMAT_NODE, &list) >= 0) {
                item_->tracksChanged(MpvTrack::parse(list));
                mpv_free_node_contents(&list);
            }
        }
        issueNextSeek();
        break;
    case otherRequest:
        break;
    }
}

void MpvPlayer::onProperty(std::uint64_t id, const void* data, int format)
{
    auto flag = [&] { return format == MPV_FORMAT_FLAG && *static_cast<const int*>(data) != 0; };
    auto number = [&] { return format == MPV_FORMAT_DOUBLE ? *static_cast<const double*>(data) : MediaTime::invalid; };
    // Values of a file that is going away are not the new item's.
    bool current = loaded_ && startedEntry_ == currentEntry_;
    switch (id) {
    case timePosProperty:
        if (!current)
            return;
        timePos_ = number();
        if (MediaTime::isNumeric(timePos_)) {
            lastPosition_ = timePos_;
            if (timeControlStatus() == TimeControlStatus::playing)
                checkTicks(timePos_);
        }
        break;
    case durationProperty:
        if (current && item_ && MediaTime::isNumeric(number()))
            item_->setDuration(number());
        break;
    case pauseProperty:
        if (format == MPV_FORMAT_FLAG)
            pause_ = flag();
        break;
    case pausedForCacheProperty:
        pausedForCache_ = flag();
        break;
    case coreIdleProperty:
        coreIdle_ = format != MPV_FORMAT_FLAG || flag();
        break;
    case eofReachedProperty:
        if (!current)
            return;
        eofReached_ = flag();
        if (eofReached_)
            checkPlayedToEnd();
        else if (!ended_)
            reportedEnd_ = false;  // sought back from the end: the next end is judged again
        break;
    case seekingProperty:
        seeking_ = flag();
        break;
    case trackListProperty:
        // While a switch is under way the item keeps the choice it was given.
        if (current && item_ && format == MPV_FORMAT_NODE && switchesInFlight_ == 0)
            item_->tracksChanged(MpvTrack::parse(*static_cast<const mpv_node*>(data)));
        break;
    default:
        break;
    }
}

void MpvPlayer::onFileLoaded()
{
    if (!item_ || loaded_)
        return;
    loaded_ = true;
    mpv_node list;
    std::vector<MpvTrack> tracks;
    if (mpv_get_property(core_->handle(), "track-list", MPV_FORMAT_NODE, &list) >= 0) {
        tracks = MpvTrack::parse(list);
        mpv_free_node_contents(&list);
    }
    double duration = 0;
    if (mpv_get_property(core_->handle(), "duration", MPV_FORMAT_DOUBLE, &duration) >= 0)
        item_->setDuration(duration);
    double position = 0;
    if (mpv_get_property(core_->handle(), "time-pos", MPV_FORMAT_DOUBLE, &position) >= 0)
        timePos_ = lastPosition_ = position;
    auto item = item_;
    item->loaded(tracks);
    if (item == item_)
        issueNextSeek();
}

void MpvPlayer::onFileEnded(int reason, int error)
{
    if (!item_)
        return;
    if (reason == MPV_END_FILE_REASON_STOP || reason == MPV_END_FILE_REASON_QUIT || reason == MPV_END_FILE_REASON_REDIRECT)
        return;
    auto item = item_;
    bool wasLoaded = loaded_;
    ended_ = true;
    supersedeSeeks();
    timePos_ = MediaTime::invalid;
    if (reason == MPV_END_FILE_REASON_ERROR && error == MPV_ERROR_AO_INIT_FAILED) {
        // mpv reports a missing audio device at the end; the movie itself played.
        if (!noSoundLogged_)
            logger().notice("player: no sound: the audio output could not be opened");
        noSoundLogged_ = true;
        if (wasLoaded)
            checkPlayedToEnd();
        return;
    }
    if (!wasLoaded) {
        item->fail({describeFailure(reason == MPV_END_FILE_REASON_ERROR ? error : MPV_ERROR_LOADING_FAILED)});
        return;
    }
    if (reason == MPV_END_FILE_REASON_ERROR) {
        reportedEnd_ = true;
        std::string description = describeFailure(error);
        logger().error("player: " + item->file().filename().string() + " stopped at " + wholeSeconds(lastPosition_) + "s: " + description);
        item->failedToPlayToEnd({description});
        return;
    }
    checkPlayedToEnd();
}

void MpvPlayer::checkPlayedToEnd()
{
    if (!item_ || reportedEnd_)
        return;
    reportedEnd_ = true;
    double duration = item_->duration();
    // A truncated or damaged file ends "normally" where its data ends: only the position tells.
    if (MediaTime::isNumeric(duration) && lastPosition_ < duration - endTolerance) {
        std::string description = "The movie ended early, at " + clock(lastPosition_) + " of " + clock(duration)
            + ": the file is damaged or incomplete.";
        logger().error("player: " + item_->file().filename().string() + ": " + description);
        item_->failedToPlayToEnd({description});
    }
}

void MpvPlayer::onLogMessage(const std::string& prefix, const std::string& level, const std::string& text)
{
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.find("no sound") != std::string::npos) {
        if (!noSoundLogged_)
            logger().notice("player: no sound: the audio output could not be opened");
        noSoundLogged_ = true;
        return;
    }
    if (level == "error" || level == "fatal")
        lastError_ = line;
    (void)prefix;
}

std::string MpvPlayer::describeFailure(int error) const
{
    std::string name = item_ ? item_->file().filename().string() : std::string();
    std::error_code ignored;
    if (item_ && !std::filesystem::exists(item_->file(), ignored))
        return "The movie file “" + name + "” could not be found.";
    if (error == MPV_ERROR_UNKNOWN_FORMAT)
        return "“" + name + "” is not a movie that can be played.";
    std::string detail = lastError_.empty() ? std::string(mpv_error_string(error)) : lastError_;
    return "The movie could not be played: " + detail + ".";
}

// -- State, ticks and the display

void MpvPlayer::refresh()
{
    TimeControlStatus status = timeControlStatus();
    bool external = isExternalPlaybackActive();
    bool statusChanged = status != lastStatus_;
    bool externalChanged = external != lastExternal_;
    lastStatus_ = status;
    lastExternal_ = external;
    updateDisplaySleep();
    if (externalChanged)
        externalObservers_.notify();
    if (statusChanged) {
        statusObservers_.notify();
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
    auto observer = std::make_shared<TimeObserver>(TimeObserver{this, std::max(interval, 0.01), std::move(tick)});
    timeObservers_[observer.get()] = observer;
    return observer;
}

void MpvPlayer::removeTimeObserver(const TimeObserverToken& token)
{
    assertMainThread();
    auto* observer = static_cast<TimeObserver*>(token.get());
    auto found = timeObservers_.find(observer);
    if (found == timeObservers_.end() || found->second != token) {
        logger().error("player: a time observer of another player cannot be removed here");
        return;
    }
    timeObservers_.erase(found);
}

void MpvPlayer::tickAll(double time)
{
    auto observers = timeObservers_;
    for (auto& [raw, observer] : observers) {
        if (!timeObservers_.count(raw))
            continue;
        observer->lastBucket = std::floor(time / observer->interval + 1e-9);
        observer->tick(time);
    }
}

void MpvPlayer::checkTicks(double time)
{
    auto observers = timeObservers_;
    for (auto& [raw, observer] : observers) {
        double bucket = std::floor(time / observer->interval + 1e-9);
        if (bucket == observer->lastBucket || !timeObservers_.count(raw))
            continue;
        observer->lastBucket = bucket;
        observer->tick(time);
    }
}

Subscription MpvPlayer::observeExternalPlaybackActive(std::function<void()> observer)
{
    assertMainThread();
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
    bool wants = preventsDisplaySleep_ && !external_ && item_ && item_->hasVideo()
        && lastStatus_ != TimeControlStatus::paused && configuration_.holdDisplayAwake;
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
    mpv_set_property_string(core_->handle(), "hwdec", "auto-safe");
    mpv_set_property_string(core_->handle(), "vo", "libmpv");
}

void MpvPlayer::videoDetached()
{
    assertMainThread();
    if (!core_ || !videoAttached_)
        return;
    videoAttached_ = false;
    mpv_set_property_string(core_->handle(), "vo", "null");
}

}  // namespace telvane
