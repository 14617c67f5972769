// The command line that both executables read: --version, --help, a command, or files for windows.
#pragma once

#include "app/Commands.h"

#include <filesystem>
#include <vector>

namespace telvane::app {

// What an executable does with what the headless table leaves to the desktop executable.
struct CommandLineHandlers {
    // A command whose table entry has no run function (it needs AirPlay or the player), parsed.
    int (*runDesktopCommand)(const Command& command, const Invocation& invocation, int argc, char** argv);
    // The windows, one for each file (no files: one empty window).
    int (*openWindows)(int argc, char** argv, const std::vector<std::filesystem::path>& files);
    // `--gapplication-service`: started by the session bus, windows only when asked for.
    int (*runService)(int argc, char** argv);
};

// main(): the exit code. Output that could not be written is a failure, said in one line.
int runCommandLine(int argc, char** argv, const CommandLineHandlers& handlers);

}  // namespace telvane::app
