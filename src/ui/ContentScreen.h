// Which screen a window shows for its Session: the start screen when it is empty (idle with no
// last movie), the failure screen when the phase is failed, and otherwise the movie screen.
//
//   ContentScreen::of(*session) == ContentScreen::Screen::start
//
// Main thread only.
#pragma once

#include <string>

namespace telvane {
class Session;
}

namespace telvane::ui::ContentScreen {

enum class Screen { start, failed, movie };

Screen of(const Session& session);
// "idle", "preparing", "ready" or "failed", as the views name the phase.
std::string phaseName(const Session& session);
// The line under the title on the movie screen until that screen is built: what the window is
// doing, in words.
std::string phaseText(const Session& session);
// The movie screen's title: the last movie's while offering to resume it, else the Session's.
std::string movieTitle(const Session& session);

}  // namespace telvane::ui::ContentScreen
