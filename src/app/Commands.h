// The headless commands: `telvane <command> [options] [arguments]`. Each command lives in its
// own file under commands/ and is listed in the table of Commands.cpp. One that needs only the
// layers up to artwork is linked into `telvane` (TELVANE_CLI_SOURCES in src/CMakeLists.txt); one
// that needs AirPlay, the player or windows has no run function in the table and is run by
// telvane-desktop (main_desktop.cpp).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvane::app {

struct Invocation {
    std::vector<std::string> arguments;
    std::map<std::string, std::string, std::less<>> options;  // "--json" -> "" for flags

    bool has(std::string_view option) const { return options.count(option) > 0; }
    std::optional<std::string> value(std::string_view option) const
    {
        auto found = options.find(option);
        return found == options.end() ? std::nullopt : std::optional(found->second);
    }
};

struct Option {
    std::string_view name;  // "--json"
    bool takesValue = false;
    std::string_view help;
};

struct Command {
    std::string_view name;
    std::string_view usage;  // after the command name, e.g. "FILE [--json]"
    std::string_view summary;
    std::vector<Option> options;
    std::size_t minArguments = 0;
    std::size_t maxArguments = 0;
    // Null for a command that runs in telvane-desktop, which links AirPlay, the player and the windows.
    int (*run)(const Invocation&);
};

const std::vector<Command>& commands();

int runProbeCommand(const Invocation& invocation);
int runPlanCommand(const Invocation& invocation);
int runPrepareCommand(const Invocation& invocation);
int runPosterCommand(const Invocation& invocation);
int runThumbnailsCommand(const Invocation& invocation);
int runDevicesCommand(const Invocation& invocation);

// Parses the arguments after the command name; an error message on failure.
struct ParseResult {
    std::optional<Invocation> invocation;
    std::string error;
};
ParseResult parse(const Command& command, const std::vector<std::string>& arguments);

// The commands, one file each under commands/.
int runTitleCommand(const Invocation& invocation);
int runSidecarsCommand(const Invocation& invocation);
int runPairCommand(const Invocation& invocation);
int runPlayCommand(const Invocation& invocation);

// Exit codes.
inline constexpr int exitOk = 0;
inline constexpr int exitFailure = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitCancelled = 130;

}  // namespace telvane::app
