// Files that the desktop asks Telvane to open, and which window's Session the menus act on.
// Files that arrive before a window can be opened wait in `pending`; the first window shown
// without a file of its own takes the first of them, and every other one gets its own window.
//
//   delegate.openFiles({"/m/A.mkv", "/m/B.mkv"});   // before any window: both wait
//   delegate.windowShown(openWindow);               // a window shows and stores the action
//   delegate.takePendingURL();                     // "/m/A.mkv"; B.mkv gets a window
//
// Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace telvane {
class Session;
}

namespace telvane::app {

class AppDelegate {
public:
    // Opens a new window presenting a file, or an empty one.
    using OpenWindow = std::function<void(std::optional<std::filesystem::path>)>;

    // Files from the desktop, in the order given: each opens a new window once windows can be
    // opened; until then they wait. `activate` brings Telvane to the front afterwards.
    void openFiles(const std::vector<std::filesystem::path>& files);
    // Every window calls this when it is shown; the action is the same every time. Files that
    // a window took the queue without an action for are opened now, each in its own window.
    void windowShown(OpenWindow action);
    // Called by a window shown without a file: the first waiting file, for that window.
    std::optional<std::filesystem::path> takePendingURL();

    const std::vector<std::filesystem::path>& pending() const { return pending_; }
    bool canOpenWindows() const { return static_cast<bool>(openWindow_); }

    // The focused window's Session, for what acts on it from outside a window.
    void windowFocused(const std::shared_ptr<Session>& session) { focused_ = session; }
    void windowUnfocused(const std::shared_ptr<Session>& session);
    std::shared_ptr<Session> focusedSession() const { return focused_.lock(); }

    std::function<void()> activate;

private:
    OpenWindow openWindow_;
    std::vector<std::filesystem::path> pending_;
    bool owedWindows_ = false;  // a window took the queue while no action was known
    std::weak_ptr<Session> focused_;
};

}  // namespace telvane::app
