// Real windows for tests: a private X server (Xvfb) and a private session bus for the whole
// test process, the Qt application on them, a scripted preparation, and saving screens.
//
//   DesktopTest fixture: shell().openWindow(std::nullopt); waitFor([&] { ... });
//   saveScreen(window, "start");   // build/screens/start.png
//
// Main thread only.
#pragma once

#include "common/MemoryDefaults.h"

#include "app/DesktopOptions.h"
#include "app/DesktopShell.h"
#include "app/MovieWindow.h"
#include "common/TestSupport.h"
#include "platform/Workspace.h"
#include "prepare/ToolPaths.h"
#include "support/Updater.h"

#include <gtest/gtest.h>

#include <QPoint>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QQuickItem;
class QString;
class QQuickWindow;

namespace telvane::test {

// The environment of the test process: DISPLAY and DBUS_SESSION_BUS_ADDRESS name the private
// servers once the first DesktopTest has started them.
std::string displayName();
std::string busAddress();
// The item named `name` at or under `root`, searched through the items themselves: a
// Repeater's rows are not QObject children of anything.
QQuickItem* visualChild(QQuickItem* root, const QString& name);

// What each preparation does, chosen by the test before it opens a movie.
struct PrepareScript {
    // real: the program's own preparer with `tools`, so a failure says what the program says.
    enum class Outcome { ready, fail, hang, real };
    Outcome outcome = Outcome::ready;
    // fail: ffmpeg's complaint, as the preparer throws it when a conversion fails.
    std::string failure = "[mp4 @ 0x55f1c2a8e040] Could not find tag for codec pcm_s16le in stream #1\n"
                          "Conversion failed!";
    ToolPaths tools = ToolPaths::found();
    std::optional<double> progress;  // reported once at the start, with `stage`
    std::string stage = "Repacking…";
    std::vector<std::filesystem::path> prepared;  // movies handed to prepare, in order
    int running = 0;
    // The windows get an output context (AirPlay can route them); off, they play here only.
    bool outputContext = false;
    bool released = false;  // set at the end of the test: every preparation ends
    // The windows' players (null: players that never load) and whether a movie plays as it is.
    std::shared_ptr<Media> media;
    bool playAsIs = false;
    // The windows' defaults store, shared by every window of the test.
    std::shared_ptr<MemoryDefaults> store = std::make_shared<MemoryDefaults>();

    Session::Environment environment();
};

// Records what the menus ask of the playback; the test sets what they may do.
struct RecordedPlayback {
    bool playing = false;
    bool canPlay = true;
    bool canControl = true;
    double time = 100;
    int playActions = 0;
    int startOvers = 0;
    std::vector<double> seeks;
};

// Records what the Session asks of the desktop.
struct RecordedWorkspace final : Workspace {
    std::vector<std::filesystem::path> recent;
    std::vector<std::filesystem::path> revealed;
    void noteNewRecentDocument(const std::filesystem::path& file) override { recent.push_back(file); }
    void activateFileViewerSelecting(const std::filesystem::path& file) override { revealed.push_back(file); }
};

class DesktopTest : public ::testing::Test {
public:
    static QQuickItem* item(app::MovieWindow* window, const char* objectName);

protected:
    DesktopTest();
    ~DesktopTest() override;

    app::DesktopShell& shell() { return *shell_; }
    // Waits (processing events) until `done` answers true; false if it never did.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000);
    // Shows a window and waits until it is exposed, active and drawn.
    app::MovieWindow* openWindow(std::optional<std::filesystem::path> url = std::nullopt);
    // Waits for the window's animations to settle, then saves it as screens/NAME.png.
    void saveScreen(app::MovieWindow* window, const std::string& name);
    // A file with some bytes in it.
    std::filesystem::path movie(const std::string& relative);

    PrepareScript script;
    std::shared_ptr<RecordedPlayback> playback = std::make_shared<RecordedPlayback>();
    // Set before the first window: menus act on the recorded playback instead of the Session's.
    bool recordPlayback = false;
    bool toolsMissing = false;
    std::shared_ptr<RecordedWorkspace> workspace = std::make_shared<RecordedWorkspace>();
    TempDir dir;
    // The windows' update checker, set before a window opens; none: the Help menu has no item.
    std::shared_ptr<Updater> updater;

private:
    std::unique_ptr<app::DesktopShell> shell_;
};

}  // namespace telvane::test
