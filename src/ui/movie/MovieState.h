// What the movie screen reads from its window's Session, as one plain value, and what it asks the
// Session to do. The window copies the Session's published fields into a MovieState whenever one
// changes and hands it to MovieScreenModel::setState; the screen's choices come back through
// MovieActions.
//
//   MovieState state;
//   state.phase = session->phase.get();
//   state.deviceName = airplay->deviceName.get();
//   model.setState(state);
//
// Main thread only.
#pragma once

#include "platform/Player.h"
#include "session/Session.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace telvane {

class Image;
class Thumbnails;

struct MovieState {
    // -- Session
    Session::Phase phase{Session::Idle{}};
    std::optional<std::string> handingOverTo;
    bool isOnAppleTV = false;
    bool playsHere = false;  // "This Computer" is the chosen route; a routed TV still wins
    bool isPlaying = false;
    bool playedToEnd = false;
    bool isSeeking = false;
    std::shared_ptr<const Image> poster;
    std::shared_ptr<const Image> scrubPreview;
    std::shared_ptr<Thumbnails> thumbnails;
    double currentTime = 0;
    double duration = 0;
    std::optional<Session::LastMovie> lastMovie;
    std::string title;  // Session::title()
    std::optional<std::pair<double, double>> savedTimeline;
    bool showsLiveFrame = false;
    bool canPlayAction = false;
    bool canControlPlayback = false;
    bool preparationCancelled = false;  // Session::preparationCancelled()
    // -- Tracks
    std::shared_ptr<MediaSelectionGroup> subtitleGroup;
    std::shared_ptr<MediaSelectionGroup> audioGroup;
    std::shared_ptr<MediaSelectionOption> selectedSubtitle;
    std::shared_ptr<MediaSelectionOption> selectedAudio;
    std::map<std::shared_ptr<MediaSelectionOption>, std::string> trackNames;
    bool receiverChoosesTracks = false;  // Session::receiverChoosesTracks()
    // -- AirPlay
    std::optional<std::string> deviceName;
    bool hasContext = false;  // AirPlay.context is present

    bool operator==(const MovieState&) const = default;
};

// The Session's operations that the screen calls. Every call comes on the main thread.
class MovieActions {
public:
    virtual ~MovieActions() = default;
    virtual void playAction() = 0;
    virtual void togglePlayPause() = 0;
    virtual void seek(double seconds) = 0;
    // A null option turns the group off.
    virtual void select(const std::shared_ptr<MediaSelectionOption>& option,
        const std::shared_ptr<MediaSelectionGroup>& group) = 0;
    // The timeline shows a thumbnail on the card while it is dragged; null is never passed.
    virtual void setScrubPreview(std::shared_ptr<const Image> image) = 0;
    // Opens the window's route menu at the AirPlay button (AirPlay.presentPicker).
    virtual void presentPicker() = 0;
};

}  // namespace telvane
