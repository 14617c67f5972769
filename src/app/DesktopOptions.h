// What the desktop application builds each window's Session and menus with; tests pass
// scripted stand-ins for the preparation and the playback commands.
#pragma once

#include "prepare/ToolPaths.h"
#include "session/Session.h"
#include "ui/PlaybackCommands.h"

#include <functional>
#include <memory>

namespace telvane::app {

struct DesktopOptions {
    std::function<Session::Environment()> environment = [] { return Session::standardEnvironment(); };
    std::function<std::unique_ptr<ui::PlaybackCommands>(const std::shared_ptr<Session>&)> commands =
        [](const std::shared_ptr<Session>& session) { return ui::PlaybackCommands::forSession(session); };
    // Asked once per window; the tools do not appear while Telvane runs.
    std::function<bool()> toolsMissing = [] { return !ToolPaths::found().complete(); };
};

}  // namespace telvane::app
