// The command line of both executables: help, version, the command table, files for windows.
#include "app/CommandLine.h"

#include "Version.h"
#include "app/commands/CommandOutput.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace telvane::app {

namespace {

void printHelp(std::FILE* to)
{
    std::fprintf(to,
        "Telvane %s: plays a movie from this computer on an Apple TV.\n\n"
        "Usage:\n"
        "  telvane [FILE...]              open a window, or each movie in a window of its own\n"
        "  telvane COMMAND [OPTIONS] ...  run a command without windows\n"
        "  telvane --version | --help\n",
        TELVANE_VERSION);
    if (!commands().empty())
        std::fprintf(to, "\nCommands:\n");
    for (const Command& command : commands()) {
        std::string line = std::string(command.name) + " " + std::string(command.usage);
        std::fprintf(to, "  %-40s %.*s\n", line.c_str(), static_cast<int>(command.summary.size()), command.summary.data());
        for (const auto& option : command.options)
            if (!option.help.empty())
                std::fprintf(to, "      %-36.*s %.*s\n", static_cast<int>(option.name.size()), option.name.data(),
                    static_cast<int>(option.help.size()), option.help.data());
    }
}

// Whatever `code` says, output that could not be written is a failure: one line says so.
int withOutputChecked(int code)
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return code;
    int error = outputError() ? outputError() : errno ? errno : EIO;
    if (code == exitOk) {
        std::fprintf(stderr, "telvane: couldn't write to standard output: %s\n", std::strerror(error));
        code = exitFailure;
    }
    return code;
}

// The exit code; `arguments` is the command line without the program's name, which the windows
// also get whole (Qt reads its own options from it).
int run(int argc, char** argv, const std::vector<std::string>& arguments, const CommandLineHandlers& handlers)
{
    if (!arguments.empty()) {
        const std::string& first = arguments.front();
        if (first == "--version") {
            std::printf("telvane %s\n", TELVANE_VERSION);
            return exitOk;
        }
        if (first == "--help" || first == "-h" || first == "help") {
            printHelp(stdout);
            return exitOk;
        }
        if (first == "--gapplication-service" && arguments.size() == 1)
            return handlers.runService(argc, argv);
        for (const Command& command : commands()) {
            if (command.name != first)
                continue;
            auto parsed = parse(command, {arguments.begin() + 1, arguments.end()});
            if (!parsed.invocation) {
                std::fprintf(stderr, "telvane: %s\nusage: telvane %.*s %.*s\n", parsed.error.c_str(),
                    static_cast<int>(command.name.size()), command.name.data(), static_cast<int>(command.usage.size()),
                    command.usage.data());
                return exitUsage;
            }
            if (!command.run)
                return handlers.runDesktopCommand(command, *parsed.invocation, argc, argv);
            return command.run(*parsed.invocation);
        }
        if (first.rfind("-", 0) == 0) {
            std::fprintf(stderr, "telvane: unknown option %s\n", first.c_str());
            printHelp(stderr);
            return exitUsage;
        }
    }
    // Everything else names files for windows.
    std::vector<std::filesystem::path> files;
    for (const std::string& argument : arguments) {
        if (argument.rfind("-", 0) == 0) {
            std::fprintf(stderr, "telvane: unknown option %s\n", argument.c_str());
            return exitUsage;
        }
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(argument, error);
        files.push_back((error ? std::filesystem::path(argument) : absolute).lexically_normal());
    }
    return handlers.openWindows(argc, argv, files);
}

}  // namespace

int runCommandLine(int argc, char** argv, const CommandLineHandlers& handlers)
{
    // A closed pipe on our own output is an error to report, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
    return withOutputChecked(run(argc, argv, std::vector<std::string>(argv + 1, argv + argc), handlers));
}

}  // namespace telvane::app
