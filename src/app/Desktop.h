// Running the desktop application: `telvane` and `telvane FILE...`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvane::app {

// Opens the windows and runs until the last one closes; the exit code. Files go to a running
// Telvane when there is one.
int runDesktop(int argc, char** argv, const std::vector<std::filesystem::path>& files);
// As started by the session bus (`telvane --gapplication-service`): claims the application's
// name and opens windows only when asked over it; ends when no window was asked for in 10 s.
int runDesktopService(int argc, char** argv);

// Before the process ends (telvane-desktop's main() calls it after a command or the windows):
// what was left on a receiver gets its stop (the sessions' workers send it, off the main
// thread), waited for at most `seconds`. False when a worker was still running then.
bool finishWithReceivers(double seconds = 10);

// Why no window can be shown here (no display named, or the named one cannot be reached);
// absent when there is a display to try.
std::optional<std::string> missingDisplay();

}  // namespace telvane::app
