// The desktop's workspace services: recent files in recently-used.xbel (as GTK and KDE read
// them) and showing a file through the file manager's D-Bus interface, with the folder opened
// by xdg-open where no file manager answers.
//
//   Workspace::install(std::make_shared<DesktopWorkspace>());
//
// Main thread only.
#pragma once

#include "platform/Workspace.h"

namespace telvane::ui {

class DesktopWorkspace final : public Workspace {
public:
    void noteNewRecentDocument(const std::filesystem::path& file) override;
    void activateFileViewerSelecting(const std::filesystem::path& file) override;

    // $XDG_DATA_HOME/recently-used.xbel
    static std::filesystem::path recentFile();
    // Adds `file` to the bookmark file `list`, as application "Telvane"; false when it could
    // not be written. The file is replaced atomically; the last writer wins.
    static bool addRecent(const std::filesystem::path& list, const std::filesystem::path& file);
};

}  // namespace telvane::ui
