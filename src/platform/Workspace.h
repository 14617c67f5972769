// Desktop services a Session asks for without knowing the desktop: the recent-documents list
// and showing a file in the file manager. The windows install the real ones at start-up; the
// headless commands keep the default, which does nothing.
//
//   Workspace::install(std::make_shared<DesktopWorkspace>());
//   Workspace::shared().noteNewRecentDocument("/movies/Film.mkv");
//
// Main thread only.
#pragma once

#include <filesystem>
#include <memory>

namespace telvane {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Adds an opened movie to the desktop's recently used files.
    virtual void noteNewRecentDocument(const std::filesystem::path& file) = 0;
    // Opens a file manager window with `file` selected in its folder.
    virtual void activateFileViewerSelecting(const std::filesystem::path& file) = 0;

    static Workspace& shared();
    // Replaces the shared services; null restores the default that does nothing.
    static void install(std::shared_ptr<Workspace> workspace);
};

}  // namespace telvane
