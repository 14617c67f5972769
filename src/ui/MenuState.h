// The titles and enabled states of the File and Playback menu items for the focused Session,
// and the actions that re-check them when they run.
//
//   MenuState state = MenuState::of(session.get(), commands.get());
//   state.playTitle;   // "Pause" while playing, else "Play"
//
// Main thread only.
#pragma once

#include <string>

namespace telvane {
class Session;
}

namespace telvane::ui {

class PlaybackCommands;

struct MenuState {
    bool revealEnabled = false;  // "Show Prepared Movie in File Manager"
    std::string playTitle = "Play";
    bool playEnabled = false;
    bool startOverEnabled = false;
    bool cancelEnabled = false;  // "Cancel Preparing"
    bool skipEnabled = false;    // the four Back/Forward items
    bool operator==(const MenuState&) const = default;

    // With no focused Session (null), every item that needs one is disabled.
    static MenuState of(const Session* focused, const PlaybackCommands* commands);
};

// The menu actions. Each reads the state again when it runs, so a key pressed in a state where
// the item is disabled does nothing.
namespace MenuActions {
void playPause(PlaybackCommands* commands);
void startOver(PlaybackCommands* commands);
void cancelPreparing(Session* focused);
void reveal(Session* focused);
// Seeks by `seconds` from the Session's position at this moment.
void skip(PlaybackCommands* commands, double seconds);
}  // namespace MenuActions

}  // namespace telvane::ui
