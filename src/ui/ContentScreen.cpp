// The screen choice and the texts of a window's content.
#include "ui/ContentScreen.h"

#include "session/Session.h"
#include "subtitles/Title.h"

#include <cmath>

namespace telvane::ui::ContentScreen {

// Turns a session's current state into the screen to show and the words on it, keeping nothing of
// its own. Several states are tested one after another, so the order of the tests decides which
// one wins.
Screen of(const Session& session)
{
    // An idle session that has a last movie goes on to the tests below instead of the start
    // screen.
    if (session.isIdle() && !session.lastMovie.get())
        return Screen::start;
    if (session.failure())
        return Screen::failed;
    return Screen::movie;
}

std::string phaseName(const Session& session)
{
    if (session.preparation())
        return "preparing";
    if (session.playback())
        return "ready";
    if (session.failure())
        return "failed";
    return "idle";
}

std::string phaseText(const Session& session)
{
    if (const auto* preparing = session.preparation()) {
        if (!preparing->progress)
            return preparing->stage;
        // clamp() would let NaN through, and converting that to int is undefined. The percentage
        // is cut, not rounded: 0.456 shows as 45%.
        double fraction = std::isfinite(*preparing->progress) ? std::clamp(*preparing->progress, 0.0, 1.0) : 0.0;
        return preparing->stage + " " + std::to_string(static_cast<int>(fraction * 100)) + "%";
    }
    if (session.playback())
        return "Ready";
    return "Resume where you left off";
}

std::string movieTitle(const Session& session)
{
    if ((session.isIdle() || session.failure()) && session.lastMovie.get())
        return Title::pretty(session.lastMovie.get()->source);
    return session.title();
}

}  // namespace telvane::ui::ContentScreen
