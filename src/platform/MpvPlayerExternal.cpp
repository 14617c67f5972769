// External playback of an MpvPlayer: while its output context is routed to a receiver, play
// hands the file to the receiver, and the player's controls and state act on that session.
#include "platform/MpvPlayer.h"

#include "platform/MpvPlayerInternal.h"
#include "support/Diagnostics.h"
#include "support/Scheduler.h"

#include <cmath>

namespace telvane {

using mpv::wholeSeconds;

namespace {

const char* reasonText(ExternalPlayback::End::Reason reason)
{
    switch (reason) {
    case ExternalPlayback::End::Reason::finished:
        return "finished";
    case ExternalPlayback::End::Reason::stoppedByReceiver:
        return "stopped on the receiver";
    case ExternalPlayback::End::Reason::error:
        return "receiver error";
    case ExternalPlayback::End::Reason::connectionLost:
        return "connection lost";
    case ExternalPlayback::End::Reason::takenOver:
        return "taken over by another sender";
    case ExternalPlayback::End::Reason::stopped:
        return "stopped";
    }
    return "stopped";
}

}  // namespace

std::shared_ptr<RouteDevice> MpvPlayer::routedDevice() const
{
    if (!allowsExternal_ || !context_)
        return nullptr;
    return context_->device();
}

bool MpvPlayer::isExternalPlaybackActive() const
{
    assertMainThread();
    if (!external_)
        return false;
    auto state = external_->state();
    return state == ExternalPlayback::State::playing || state == ExternalPlayback::State::paused;
}

Player::TrackChoices MpvPlayer::trackChoices() const
{
    assertMainThread();
    if (!external_)
        return TrackChoices::local;
    return external_->takesTrackChoices() ? TrackChoices::receiver : TrackChoices::receiverOwn;
}

void MpvPlayer::setOutputContext(std::shared_ptr<OutputContext> context)
{
    assertMainThread();
    if (context != context_) {
        context_ = std::move(context);
        contextSubscription_ = context_ ? context_->observeDevice([this] { onRouteChanged(); }) : Subscription();
    }
    auto device = routedDevice();
    if (external_) {
        if (device != externalDevice_)
            stopExternal();
        return;
    }
    // Re-attaching after the receiver dropped the movie through no choice of the viewer's: a
    // new session where the old one ended. A movie stopped at the TV stays stopped.
    if (device && item_ && lastEnd_
        && (lastEnd_->reason == ExternalPlayback::End::Reason::connectionLost
            || lastEnd_->reason == ExternalPlayback::End::Reason::error)) {
        double position = lastEnd_->position;
        lastEnd_.reset();
        logger().notice("external playback: re-attaching at " + wholeSeconds(position) + "s");
        startExternal(device, position);
    }
}

void MpvPlayer::onRouteChanged()
{
    // Routed elsewhere (or back to this computer): the receiver's session ends. A new one only
    // starts when the player is told to play, so a route change never starts a movie by itself.
    if (external_ && routedDevice() != externalDevice_)
        stopExternal();
}

void MpvPlayer::startExternal(const std::shared_ptr<RouteDevice>& device, double position)
{
    setPause(true);
    lastEnd_.reset();
    supersedeSeeks();
    logger().notice("external playback: " + item_->file().filename().string() + " on " + device->name() + " from "
        + wholeSeconds(position) + "s");
    externalDevice_ = device;
    external_ = device->startPlayback(item_->file(), position);
    ExternalPlayback* source = external_.get();
    externalSubscription_ = external_->observe([this, source] { onExternalChange(source); });
    externalEndSubscription_ = external_->observeEnd([this, source](const ExternalPlayback::End& end) { onExternalEnd(source, end); });
    if (external_->state() == ExternalPlayback::State::ended) {
        // It ended inside startPlayback, before anyone listened.
        onExternalEnd(source, {ExternalPlayback::End::Reason::error, "", position});
        return;
    }
    refresh();
}

void MpvPlayer::onExternalChange(ExternalPlayback* source)
{
    if (source != external_.get())
        return;
    if (timeControlStatus() == TimeControlStatus::playing)
        checkTicks(external_->currentTime());
    if (item_) {
        if (auto reported = external_->reportedTracks(); !reported.empty())
            item_->receiverReported(reported);
    }
    refresh();
}

void MpvPlayer::scheduleExternalTick()
{
    double interval = 0;
    for (const auto& [raw, observer] : timeObservers_)
        interval = interval == 0 ? observer->interval : std::min(interval, observer->interval);
    if (interval == 0)
        return;
    std::uint64_t generation = ++externalTickGeneration_;
    // Between the receiver's reports the time is interpolated; ticks follow the clock.
    Scheduler::main().postAfter(interval / 2, [weak = weak_from_this(), generation] {
        auto self = std::static_pointer_cast<MpvPlayer>(weak.lock());
        if (!self || self->externalTickGeneration_ != generation || !self->external_)
            return;
        if (self->timeControlStatus() == TimeControlStatus::playing) {
            self->checkTicks(self->external_->currentTime());
            self->scheduleExternalTick();
        }
    });
}

void MpvPlayer::onExternalEnd(ExternalPlayback* source, const ExternalPlayback::End& end, bool comesBack)
{
    if (source != external_.get())
        return;
    auto session = std::move(external_);  // kept until this handler is done
    externalSubscription_.reset();
    externalEndSubscription_.reset();
    externalDevice_.reset();
    ++externalTickGeneration_;
    lastEnd_ = end;
    logger().notice("external playback ended (" + std::string(reasonText(end.reason)) + ") at " + wholeSeconds(end.position)
        + "s" + (end.message.empty() ? "" : ": " + end.message));
    // This computer goes on from where the receiver was, paused: nothing starts playing here
    // on its own.
    setPause(true);
    // Told before the loss of external playback is, so the end is not taken for a stall.
    if (item_ && end.reason == ExternalPlayback::End::Reason::finished)
        item_->playedToEnd();
    if (item_ && !inHandle_) {
        // The movie comes back to this computer: only now does it need a local player.
        if (comesBack) {
            if (std::isfinite(end.position) && end.position > 0)
                lastPosition_ = end.position;
            loadLocally();
        }
    } else if (item_ && std::isfinite(end.position) && end.position > 0) {
        seek(end.position, 0, 0);
    }
    refresh();
}

void MpvPlayer::stopExternal(bool comesBack)
{
    if (!external_)
        return;
    ExternalPlayback* source = external_.get();
    double position = external_->currentTime();
    auto session = external_;
    externalSubscription_.reset();
    externalEndSubscription_.reset();
    session->stop();
    onExternalEnd(source, {ExternalPlayback::End::Reason::stopped, "", position}, comesBack);
}

}  // namespace telvane
