// Menu item states and actions over the focused Session and its playback commands.
#include "ui/MenuState.h"

#include "session/Session.h"
#include "ui/PlaybackCommands.h"

namespace telvane::ui {

// Derives the menu's state afresh from the focused Session and its commands, keeping nothing
// between calls; if either is null, the defaults leave everything disabled. The actions below
// repeat the matching condition before acting, since the state may have changed after the menu was
// drawn.
MenuState MenuState::of(const Session* focused, const PlaybackCommands* commands)
{
    MenuState state;
    if (!focused || !commands)
        return state;
    state.revealEnabled = focused->playback() != nullptr;
    // Playing wins over a cancelled preparation: "Prepare Again" shows only while nothing plays.
    state.playTitle = commands->isPlaying() ? "Pause" : focused->preparationCancelled() ? "Prepare Again" : "Play";
    state.playEnabled = commands->canPlayAction();
    state.startOverEnabled = commands->canStartOver();
    state.cancelEnabled = focused->preparation() != nullptr;
    state.skipEnabled = commands->canControlPlayback();
    return state;
}

namespace MenuActions {

void playPause(PlaybackCommands* commands)
{
    if (commands && commands->canPlayAction())
        commands->playAction();
}

void startOver(PlaybackCommands* commands)
{
    if (commands && commands->canStartOver())
        commands->startOver();
}

void cancelPreparing(Session* focused)
{
    if (focused && focused->preparation())
        focused->cancel();
}

void reveal(Session* focused)
{
    if (focused)
        focused->revealInFinder();
}

// A negative value goes back: from 100 seconds, -10 seeks to 90. The sum is passed on without
// clamping here.
void skip(PlaybackCommands* commands, double seconds)
{
    if (commands && commands->canControlPlayback())
        commands->seek(commands->currentTime() + seconds);
}

}  // namespace MenuActions

}  // namespace telvane::ui
