// The open-file queue and the focused Session.
#include "app/AppDelegate.h"

#include "support/Scheduler.h"

namespace telvane::app {

// Hands files to the stored window action, or holds them in `pending_` until a window brings one.
// takePendingURL gives the front of that queue to its caller. The rest open at once, or with no
// action stored stay owed until the next windowShown.
void AppDelegate::openFiles(const std::vector<std::filesystem::path>& files)
{
    assertMainThread();
    for (const auto& file : files) {
        if (openWindow_)
            openWindow_(file);
        else
            pending_.push_back(file);
    }
    if (activate)
        activate();
}

void AppDelegate::windowShown(OpenWindow action)
{
    assertMainThread();
    openWindow_ = std::move(action);
    if (!owedWindows_)
        return;
    // Cleared first, because opening a window in DesktopShell calls windowShown again within the
    // loop.
    owedWindows_ = false;
    auto owed = std::exchange(pending_, {});
    for (const auto& file : owed)
        openWindow_(file);
}

std::optional<std::filesystem::path> AppDelegate::takePendingURL()
{
    assertMainThread();
    if (pending_.empty())
        return std::nullopt;
    std::filesystem::path first = pending_.front();
    pending_.erase(pending_.begin());
    if (!openWindow_) {
        // Kept, not dropped: they open as soon as a window brings the action.
        owedWindows_ = !pending_.empty();
        return first;
    }
    auto rest = std::exchange(pending_, {});
    for (const auto& file : rest)
        openWindow_(file);
    return first;
}

void AppDelegate::windowUnfocused(const std::shared_ptr<Session>& session)
{
    // Keeps a session that another window focused before this one lost focus.
    if (focused_.lock() == session)
        focused_.reset();
}

}  // namespace telvane::app
