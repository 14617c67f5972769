// telvane: runs the headless commands itself and hands windows, playing and the receivers to
// telvane-desktop (in place, by exec), so a command that needs neither loads no Qt, no player
// and no AirPlay.
#include "app/CommandLine.h"
#include "support/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace telvane::app;

// The desktop executable, where the install (or the build tree) puts it beside this one.
std::filesystem::path desktopExecutable()
{
    std::filesystem::path from = telvane::Paths::executableDir().value_or(".");
    return (from / TELVANE_DESKTOP_FROM_BIN).lexically_normal();
}

// Becomes telvane-desktop with the same arguments; returns only when that cannot start.
int execDesktop(char** argv)
{
    std::filesystem::path desktop = desktopExecutable();
    std::fflush(nullptr);
    ::execv(desktop.c_str(), argv);
    std::fprintf(stderr, "telvane: couldn't start %s: %s (reinstalling telvane brings it back)\n", desktop.c_str(),
        std::strerror(errno));
    return exitFailure;
}

int runElsewhere(const Command&, const Invocation&, int, char** argv) { return execDesktop(argv); }
int openWindows(int, char** argv, const std::vector<std::filesystem::path>&) { return execDesktop(argv); }
int runService(int, char** argv) { return execDesktop(argv); }

}  // namespace

int main(int argc, char** argv) { return runCommandLine(argc, argv, {runElsewhere, openWindows, runService}); }
