// mpv's events and properties turned into the player's and the item's state: loading,
// the end, failures, and what mpv logs.
#include "platform/MpvPlayer.h"

#include "platform/MpvPlayerInternal.h"
#include "support/Diagnostics.h"
#include "support/Scheduler.h"

#include <mpv/client.h>

#include <filesystem>

namespace telvane {

using namespace mpv;

// -- Events

void MpvPlayer::handle(const mpv_event& event)
{
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
        // For an observed property, reply_userdata is the id given when it was observed. The data
        // pointer may be null when mpv has no value, so onProperty looks at the format before it
        // reads through the pointer.
        const auto* change = static_cast<const mpv_event_property*>(event.data);
        onProperty(event.reply_userdata, change->data, change->format);
        break;
    }
    case MPV_EVENT_COMMAND_REPLY: {
        const auto* reply = static_cast<const mpv_event_command*>(event.data);
        onCommandReply(event.reply_userdata, event.error, &reply->result);
        break;
    }
    // A property reply carries no result node, hence the null. Only the load branch of
    // onCommandReply reads the result, and it takes a null for a failed load.
    case MPV_EVENT_SET_PROPERTY_REPLY:
        onCommandReply(event.reply_userdata, event.error, nullptr);
        break;
    // MPV_EVENT_FILE_LOADED does not say which entry it is about, so the id is kept from here for
    // the next case.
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
        // An end for another entry belongs to an earlier file, or to a load whose reply has not
        // been handled yet. It is kept by entry id so that onCommandReply can replay it once
        // currentEntry_ is known.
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
    // The low 8 bits hold the kind of request and the rest the load generation: 0x503 is kind 3 of
    // generation 5.
    auto kind = static_cast<Request>(userdata & 0xff);
    std::uint64_t generation = userdata >> 8;
    switch (kind) {
    case loadRequest: {
        // The reply to a load that has since been replaced must neither set currentEntry_ nor fail
        // the item that took its place.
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
            // Loaded goes before ended, as onFileEnded reads loaded_ to tell a file that never
            // opened from one that played. In the other order, a very short file that did both
            // before the reply would be reported as a failure to open.
            if (loadedEntries_.count(currentEntry_))
                onFileLoaded();
            onFileEnded(ended->second.first, ended->second.second);
        } else if (loadedEntries_.count(currentEntry_)) {
            onFileLoaded();
        }
        break;
    }
    case seekRequest:
        // Only a refused seek is settled here; a reply without an error leaves it in flight.
        if (error < 0 && generation == loadGeneration_ && inflightSeek_) {
            // Moved out and cleared first, so whatever finishSeek sets off finds no seek in
            // flight.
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
        // onProperty ignores track lists while a switch is under way, so the list is read afresh
        // after the last one. With two switches in flight, the first reply takes the count from 2
        // to 1 and reads nothing; the second takes it to 0 and reads.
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
        // Without a value timePos_ becomes invalid, but lastPosition_ keeps the last real time,
        // which the end checks and failure messages rely on.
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
        // No value counts as idle, whereas for the cache flag above it counts as false.
        coreIdle_ = format != MPV_FORMAT_FLAG || flag();
        break;
    case eofReachedProperty:
        if (!current)
            return;
        // No value reads as false here too. Once ended_ is set, that must not clear reportedEnd_,
        // or the same end could be reported twice.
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
    // Duration and position are asked for directly because onProperty drops both while loaded_ is
    // still false; changes reported before this point would otherwise be lost.
    double duration = 0;
    if (mpv_get_property(core_->handle(), "duration", MPV_FORMAT_DOUBLE, &duration) >= 0)
        item_->setDuration(duration);
    double position = 0;
    if (mpv_get_property(core_->handle(), "time-pos", MPV_FORMAT_DOUBLE, &position) >= 0)
        timePos_ = lastPosition_ = position;
    // Telling the item may lead to another one being set. The copy keeps this one alive through
    // the call, and the comparison after it leaves the rest to the new item's own load.
    auto item = item_;
    // An item the probe read keeps its groups (a session holds them); mpv confirms the tracks.
    if (probed_)
        item->tracksChanged(tracks);
    else
        item->loaded(tracks);
    if (item != item_)
        return;
    // The time jumps from none to the start: observers hear it (the window shows the length of
    // a movie waiting paused). A seek already asked for ticks when it lands instead.
    if (!pendingSeek_ && MediaTime::isNumeric(timePos_))
        tickAll(timePos_);
    issueNextSeek();
}

void MpvPlayer::onFileEnded(int reason, int error)
{
    if (!item_)
        return;
    // These reasons mean the entry was stopped, mpv is quitting, or the entry was replaced by what
    // it points to. None is an end of the movie.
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
        // An entry can end without an error and without ever having loaded; it then gets the
        // general loading error, since its own code says nothing.
        item->fail({describeFailure(reason == MPV_END_FILE_REASON_ERROR ? error : MPV_ERROR_LOADING_FAILED)});
        return;
    }
    if (reason == MPV_END_FILE_REASON_ERROR) {
        // Marks the end as told, so a later eof-reached does not add a second report through
        // checkPlayedToEnd.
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
    // The end can arrive both as eof-reached and as an end-of-file event; whichever comes first is
    // reported.
    reportedEnd_ = true;
    // With no known duration the early-end test is skipped and the item counts as played to its
    // end.
    double duration = item_->duration();
    // A truncated or damaged file ends "normally" where its data ends: only the position tells.
    if (MediaTime::isNumeric(duration) && lastPosition_ < duration - endTolerance) {
        std::string description = "The movie ended early, at " + clock(lastPosition_) + " of " + clock(duration)
            + ": the file is damaged or incomplete.";
        logger().error("player: " + item_->file().filename().string() + ": " + description);
        item_->failedToPlayToEnd({description});
        return;
    }
    item_->playedToEnd();
}

void MpvPlayer::onLogMessage(const std::string& prefix, const std::string& level, const std::string& text)
{
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // Runs before the level filter, because the probe needs lines below warning level as well.
    if (hardwareProbe_ && hardwareProbe_->read(prefix, line))
        endHardwareProbe();
    // The probe's detail is for the probe alone.
    if (level != "warn" && level != "error" && level != "fatal")
        return;
    // Returns before lastError_ is set, so missing sound is not given as the cause of a later
    // failure. The flag is shared with onFileEnded, which may notice the same thing.
    if (line.find("no sound") != std::string::npos) {
        if (!noSoundLogged_)
            logger().notice("player: no sound: the audio output could not be opened");
        noSoundLogged_ = true;
        return;
    }
    if (level == "error" || level == "fatal")
        lastError_ = line;
}

std::string MpvPlayer::describeFailure(int error) const
{
    std::string name = item_ ? item_->file().filename().string() : std::string();
    std::error_code ignored;
    // A missing file is checked first, as it explains the failure better than mpv's code. The
    // error_code overload keeps a failed check from throwing.
    if (item_ && !std::filesystem::exists(item_->file(), ignored))
        return "The movie file “" + name + "” could not be found.";
    if (error == MPV_ERROR_UNKNOWN_FORMAT)
        return "“" + name + "” is not a movie that can be played.";
    // The last error mpv logged is preferred as more specific. Without one, the code's own text is
    // used, e.g. "The movie could not be played: loading failed."
    std::string detail = lastError_.empty() ? std::string(mpv_error_string(error)) : lastError_;
    return "The movie could not be played: " + detail + ".";
}

}  // namespace telvane
