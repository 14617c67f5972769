// telvane-desktop: the windows, and the commands that need AirPlay or the player. `telvane`
// becomes this program for them; run directly it reads the same command line.
#include "app/CommandLine.h"
#include "app/Desktop.h"
#include "support/Diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using namespace telvane::app;

int runDesktopCommand(const Command& command, const Invocation& invocation, int, char**)
{
    static constexpr struct {
        std::string_view name;
        int (*run)(const Invocation&);
    } here[] = {{"devices", runDevicesCommand}, {"pair", runPairCommand}, {"play", runPlayCommand}};
    for (const auto& entry : here)
        if (entry.name == command.name)
            return entry.run(invocation);
    std::fprintf(stderr, "telvane: no runner for %.*s\n", static_cast<int>(command.name.size()), command.name.data());
    return exitFailure;
}

}  // namespace

int main(int argc, char** argv)
{
    int code = runCommandLine(argc, argv, {runDesktopCommand, runDesktop, runDesktopService});
    // Threads still talking to a receiver (a window's stop, a pairing) end first; one that does
    // not in time must not see the statics go under it.
    if (!finishWithReceivers()) {
        telvane::logger().flush();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
