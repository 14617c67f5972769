// The desktop application's windows: opening a window per file, the open-file queue of the
// AppDelegate, the focused Session, and raising a window when the desktop opens a file.
//
//   DesktopShell shell(options);
//   shell.start({"/movies/Film.mkv"});   // one window per file, or one empty window
//
// Main thread only; needs a QGuiApplication.
#pragma once

#include "app/AppDelegate.h"
#include "app/MovieWindow.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvane::app {

struct DesktopOptions;

class DesktopShell final : public QObject {
    Q_OBJECT
public:
    DesktopShell();
    explicit DesktopShell(DesktopOptions options);
    ~DesktopShell() override;

    // At launch: the files go through the queue, then the first window opens empty and takes
    // the first of them.
    void start(const std::vector<std::filesystem::path>& files);
    // Files from a second `telvane`: each in a new window, brought to the front.
    void openFiles(const std::vector<std::filesystem::path>& files);
    // A second `telvane` without files: a new empty window.
    void activate();

    MovieWindow* openWindow(std::optional<std::filesystem::path> url);
    // Why the last window that could not be made failed (its file, line and reason).
    const std::string& lastError() const { return lastError_; }
    // The live windows, oldest first.
    std::vector<MovieWindow*> windows() const;
    AppDelegate& delegate() { return delegate_; }
    QQmlEngine& engine() { return engine_; }

signals:
    void windowOpened(MovieWindow* window);

private:
    void raise(MovieWindow* window);

    std::unique_ptr<DesktopOptions> options_;
    // One browse of the network for all windows and one password store.
    WindowServices services_;
    QQmlEngine engine_;
    AppDelegate delegate_;
    std::vector<QPointer<MovieWindow>> windows_;
    std::string lastError_;
};

}  // namespace telvane::app
