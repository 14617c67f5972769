// Seeks of the libmpv player, one at a time and completed when the new position plays, and
// track switches, which a seek waits for.
#include "platform/MpvPlayer.h"

#include "platform/MpvPlayerInternal.h"
#include "support/Diagnostics.h"
#include "support/Scheduler.h"

#include <mpv/client.h>

#include <cmath>

namespace telvane {

using namespace mpv;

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
    if (probed_ && !inHandle_) {
        // Nothing plays here yet: the player just stands at the target for the receiver.
        lastPosition_ = seek.target;
        tickAll(seek.target);
        if (seek.completion)
            later([completion = std::move(seek.completion)] { completion(true); });
        refresh();
        return;
    }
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

void MpvPlayer::selectTrack(MpvTrack::Kind kind, std::optional<std::int64_t> id, const ExternalPlayback::Track& track,
    bool tellReceiver)
{
    assertMainThread();
    // The receiver plays the movie; this computer follows, so it goes on with the same tracks.
    if (tellReceiver && external_ && external_->takesTrackChoices() && (!id || track.trackID))
        external_->selectTrack(track);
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

}  // namespace telvane
