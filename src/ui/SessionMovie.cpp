// Mirroring the Session for the movie screen, and its actions.
#include "ui/SessionMovie.h"

#include "routing/AirPlay.h"
#include "session/Session.h"
#include "support/Scheduler.h"

namespace telvane::ui {

// Copies a Session's fields into a MovieState for the movie screen and passes the screen's actions
// back to the Session. The constructor ties every subscription to one notification that carries no
// value, so an observer calls state() for a complete new copy. The Session is held weakly: once it
// has gone, state() gives a default MovieState and the actions do nothing.
SessionMovie::SessionMovie(const std::shared_ptr<Session>& session) : session_(session)
{
    assertMainThread();
    // Capturing this relies on the member order: subscriptions_ is declared after observers_ and
    // so is destroyed before the list that this lambda notifies.
    auto changed = [this] { observers_.notify(); };
    // There is no null check, so the caller must pass a live Session.
    Session& s = *session;
    // Every published field the state mirrors; the player too, since showsLiveFrame and the
    // play action's availability follow it.
    subscriptions_.push_back(s.phase.observe(changed));
    subscriptions_.push_back(s.isOnAppleTV.observe(changed));
    subscriptions_.push_back(s.playsHere.observe(changed));
    subscriptions_.push_back(s.isPlaying.observe(changed));
    subscriptions_.push_back(s.playedToEnd.observe(changed));
    subscriptions_.push_back(s.handingOverTo.observe(changed));
    subscriptions_.push_back(s.player.observe(changed));
    subscriptions_.push_back(s.lastMovie.observe(changed));
    subscriptions_.push_back(s.currentTime.observe(changed));
    subscriptions_.push_back(s.duration.observe(changed));
    subscriptions_.push_back(s.isSeeking.observe(changed));
    subscriptions_.push_back(s.scrubPreview.observe(changed));
    subscriptions_.push_back(s.thumbnails.observe(changed));
    subscriptions_.push_back(s.subtitleGroup.observe(changed));
    subscriptions_.push_back(s.audioGroup.observe(changed));
    subscriptions_.push_back(s.selectedSubtitle.observe(changed));
    subscriptions_.push_back(s.selectedAudio.observe(changed));
    subscriptions_.push_back(s.trackNames.observe(changed));
    subscriptions_.push_back(s.poster.observe(changed));
    // Tested once, at construction, while stateOf tests the pointer again for each copy.
    if (s.airplay)
        subscriptions_.push_back(s.airplay->deviceName.observe(changed));
}

SessionMovie::~SessionMovie() = default;

// Static, so a copy can be taken of a Session without a SessionMovie over it.
MovieState SessionMovie::stateOf(const Session& session)
{
    MovieState state;
    state.phase = session.phase.get();
    state.handingOverTo = session.handingOverTo.get();
    state.isOnAppleTV = session.isOnAppleTV.get();
    state.playsHere = session.playsHere.get();
    state.isPlaying = session.isPlaying.get();
    state.playedToEnd = session.playedToEnd.get();
    state.isSeeking = session.isSeeking.get();
    state.poster = session.poster.get();
    state.scrubPreview = session.scrubPreview.get();
    state.thumbnails = session.thumbnails.get();
    state.currentTime = session.currentTime.get();
    state.duration = session.duration.get();
    state.lastMovie = session.lastMovie.get();
    // The title, the saved timeline and the other values read by a plain call have no subscription
    // of their own here. The screen gets their new value with the next change of a field the
    // constructor watches.
    state.title = session.title();
    state.savedTimeline = session.savedTimeline();
    state.showsLiveFrame = session.showsLiveFrame();
    state.canPlayAction = session.canPlayAction();
    state.canControlPlayback = session.canControlPlayback();
    state.preparationCancelled = session.preparationCancelled();
    state.subtitleGroup = session.subtitleGroup.get();
    state.audioGroup = session.audioGroup.get();
    state.selectedSubtitle = session.selectedSubtitle.get();
    state.selectedAudio = session.selectedAudio.get();
    state.trackNames = session.trackNames.get();
    state.receiverChoosesTracks = session.receiverChoosesTracks();
    // Without an airplay, deviceName and hasContext keep their MovieState defaults. The context is
    // not watched either, so hasContext follows with the next notification.
    if (session.airplay) {
        state.deviceName = session.airplay->deviceName.get();
        state.hasContext = session.airplay->context != nullptr;
    }
    return state;
}

MovieState SessionMovie::state() const
{
    auto session = session_.lock();
    return session ? stateOf(*session) : MovieState{};
}

void SessionMovie::playAction()
{
    if (auto session = session_.lock())
        session->playAction();
}

void SessionMovie::togglePlayPause()
{
    if (auto session = session_.lock())
        session->togglePlayPause();
}

void SessionMovie::seek(double seconds)
{
    if (auto session = session_.lock())
        session->seek(seconds);
}

void SessionMovie::select(const std::shared_ptr<MediaSelectionOption>& option,
    const std::shared_ptr<MediaSelectionGroup>& group)
{
    if (auto session = session_.lock())
        session->select(option, group);
}

void SessionMovie::setScrubPreview(std::shared_ptr<const Image> image)
{
    // This writes the published field that the constructor watches and stateOf reads, so the
    // preview reaches the screen by the same path as the Session's own changes.
    if (auto session = session_.lock())
        session->scrubPreview = std::move(image);
}

void SessionMovie::presentPicker()
{
    // The lock is held for the whole statement, so the Session cannot go while the picker is being
    // presented.
    if (auto session = session_.lock(); session && session->airplay)
        session->airplay->presentPicker();
}

}  // namespace telvane::ui
