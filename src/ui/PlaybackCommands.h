// What the Playback menu and its keys ask of a window's Session: play/pause, start over and
// skipping. An interface, so the menus do not depend on how playback is wired in the Session.
//
//   auto commands = PlaybackCommands::forSession(session);
//   if (commands->canControlPlayback()) commands->seek(commands->currentTime() + 10);
//
// Main thread only.
#pragma once

#include "support/Observable.h"

#include <functional>
#include <memory>

namespace telvane {
class Session;
}

namespace telvane::ui {

class PlaybackCommands {
public:
    virtual ~PlaybackCommands() = default;
    virtual bool isPlaying() const = 0;
    virtual bool canPlayAction() const = 0;
    virtual void playAction() = 0;
    virtual bool canStartOver() const = 0;
    virtual void startOver() = 0;
    virtual bool canControlPlayback() const = 0;
    virtual double currentTime() const = 0;
    // The Session bounds the target to the movie.
    virtual void seek(double seconds) = 0;
    // Calls `changed` whenever any value above may have changed.
    [[nodiscard]] virtual std::vector<Subscription> observe(std::function<void()> changed) = 0;

    // The commands of a Session, held weakly: everything is off once it is gone.
    static std::unique_ptr<PlaybackCommands> forSession(const std::shared_ptr<Session>& session);
};

}  // namespace telvane::ui
