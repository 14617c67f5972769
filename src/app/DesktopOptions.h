// What the desktop application builds each window's Session and menus with; tests pass
// scripted stand-ins for the preparation and the playback commands.
#pragma once

#include "airplay/discovery/Discovery.h"
#include "airplay/pairing/CredentialStore.h"
#include "airplay/playback/Passwords.h"
#include "prepare/ToolPaths.h"
#include "session/Session.h"
#include "session/StandardMedia.h"
#include "support/Updater.h"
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
    // Asked once per process: the receivers every window's route menu lists. Null without a
    // daemon is fine too: the menus then offer this computer only.
    std::function<std::shared_ptr<airplay::Discovery>()> discovery = [] { return airplay::Discovery::start(); };
    // Asked once per process: where passwords that worked are remembered.
    std::function<std::shared_ptr<airplay::PasswordStore>()> passwords = [] { return airplay::keyringPasswordStore(); };
    // Where pairings with TVs are kept, opened on a worker thread; null: the keyring and the file.
    std::function<std::unique_ptr<pairing::CredentialStore>()> pairings;
    // Asked for each window: the update checker behind the Help menu's item; it must outlive
    // the windows. A development build's has no controller, and the menu no item.
    std::function<Updater*()> updater = [] { return &Updater::shared(); };
};

}  // namespace telvane::app
