// What the desktop application builds each window's Session and menus with; tests pass
// scripted stand-ins for the preparation and the playback commands.
#pragma once

#include "prepare/ToolPaths.h"
#include "session/Session.h"
#include "session/StandardMedia.h"
#include "ui/PlaybackCommands.h"

#include <functional>
#include <memory>

namespace telvane::app {

struct DesktopOptions {
    // Real players with sound; the windows' video items draw them.
    std::function<Session::Environment()> environment = [] {
        Session::Environment standard = Session::standardEnvironment();
        standard.media = standardMedia({{"ao", "auto"}});
        return standard;
    };
    std::function<std::unique_ptr<ui::PlaybackCommands>(const std::shared_ptr<Session>&)> commands =
        [](const std::shared_ptr<Session>& session) { return ui::PlaybackCommands::forSession(session); };
    // Asked once per window; the tools do not appear while Telvane runs.
    std::function<bool()> toolsMissing = [] { return !ToolPaths::found().complete(); };
};

}  // namespace telvane::app
