// Playing in the window: "This Computer" chosen in the route menu makes the window's own player
// the place the movie plays, with the controls a TV gets.
#include "session/Session.h"

#include "platform/Player.h"
#include "routing/AirPlay.h"
#include "support/Diagnostics.h"

namespace telvane {

bool Session::isPlayingHere() const { return playsHere.get() && !routedDeviceName(); }

void Session::playHere()
{
    assertMainThread();
    const bool changed = !playsHere.get();
    playsHere = true;
    if (routedDeviceName()) {
        // The route change that follows brings the movie here; it goes on playing when it
        // played there (or was on its way there).
        continueHere_ = isPlaying.get() || handingOverTo.get().has_value();
        logger().notice("route: this computer chosen; the movie comes back here" +
            std::string(continueHere_ ? " and plays on" : ""));
        return;
    }
    // A choice of the route plays the ready movie there at once, as choosing a TV does; a
    // movie still being prepared plays here once it is ready.
    const Playback* ready = playback();
    if (!changed || !ready || handingOverTo.get() || isPlaying.get())
        return;
    logger().notice("route: this computer chosen; playing here");
    if (playedToEnd.get()) {
        Playback playing = *ready;
        startPlayback(playing.file, playing.source, std::nullopt, true);
        return;
    }
    player.get()->play();
}

}  // namespace telvane
