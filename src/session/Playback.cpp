// Control of playback and the hooks to the player and the route. Until the player and the
// route exist, the hooks stand in for them: the window is never routed, the ready phase stands
// for a loaded item whose length is `duration`, and seeking or asking for an Apple TV does nothing.
#include "session/Session.h"

namespace telvane {

bool Session::canControlPlayback() const
{
    return playback() && !handingOverTo.get() && routedDeviceName() && isOnAppleTV.get();
}

// -- Hooks

std::optional<std::string> Session::routedDeviceName() const { return std::nullopt; }

std::optional<double> Session::currentItemDuration() const
{
    if (!playback())
        return std::nullopt;
    return duration.get();
}

double Session::playerTime() const { return currentTime.get(); }

void Session::seek(double) {}

void Session::askForAppleTV() {}

}  // namespace telvane
