// The table of headless commands and their argument parser. devices, pair and play need AirPlay
// (and play the player): they have no run function here and run in telvane-desktop.
#include "app/Commands.h"

namespace telvane::app {

// Built on the first call and kept until the process ends, so references and pointers into it stay
// valid. The usage text is only for display: parse() goes by the option list and the two argument
// counts, so a change to one needs the same change in the other. Counts of 1, 1 demand exactly one
// positional argument; 0, 0 refuses any.
const std::vector<Command>& commands()
{
    static const std::vector<Command> table{
        {"title", "FILE", "print the title shown for a movie file", {}, 1, 1, runTitleCommand},
        {"sidecars", "FILE [--json]", "list the subtitle files that go with a movie, best first",
            {{"--json", false, "print a JSON array"}}, 1, 1, runSidecarsCommand},
        {"probe", "FILE [--json]", "what ffprobe says the file holds", {{"--json", false, "machine-readable output"}}, 1, 1,
            runProbeCommand},
        {"plan", "FILE [--force-transcode] [--json]", "how the file would be prepared, with the ffmpeg command line",
            {{"--force-transcode", false, "re-encode the video even when it could be copied"},
                {"--json", false, "machine-readable output"}},
            1, 1, runPlanCommand},
        {"prepare", "FILE [--force-transcode]", "prepare the file for the Apple TV and print the playable file",
            {{"--force-transcode", false, "re-encode the video even when it could be copied"}}, 1, 1,
            runPrepareCommand},
        {"poster", "FILE [--at SECONDS]", "capture the movie's poster frame and print its path",
            {{"--at", true, "the time of the frame (under 5 s: a time of its own)"}}, 1, 1, runPosterCommand},
        {"thumbnails", "FILE [--json]", "make the movie's scrub-thumbnail strip and print where it is",
            {{"--json", false, "print folder, interval and count as JSON"}}, 1, 1, runThumbnailsCommand},
        {"devices", "[--wait SECONDS] [--json]", "list the AirPlay receivers on the network",
            {{"--wait", true, "how long to browse (default 3 s)"}, {"--json", false, "print a JSON array"}}, 0, 0,
            nullptr},
        {"pair", "DEVICE [--pin-file F] [--method hap|legacy]",
            "pair with an Apple TV once, with the PIN it shows",
            {{"--pin-file", true, "read the PIN from this file instead of the terminal"},
                {"--method", true, "hap or legacy (default: from the receiver's features)"}},
            1, 1, nullptr},
        {"play", "FILE --to DEVICE [--password-file F] [--pin-file F] [--json]",
            "play the movie on an AirPlay receiver, with its state on standard output",
            {{"--to", true, "the receiver's name or HOST:PORT"},
                {"--password-file", true, "read the receiver's AirPlay password from this file"},
                {"--pin-file", true, "read the PIN of a first pairing from this file"},
                {"--json", false, "one JSON object a line, also on a terminal"}},
            1, 1, nullptr},
    };
    return table;
}

ParseResult parse(const Command& command, const std::vector<std::string>& arguments)
{
    Invocation invocation;
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Only text that begins with two dashes can be an option; "-", "-x" and an empty string
        // are positional.
        if (optionsEnded || argument.size() < 2 || argument.rfind("--", 0) != 0) {
            invocation.arguments.push_back(argument);
            continue;
        }
        // The first "--" is dropped and makes everything after it positional, so a file named
        // "--odd.mkv" can be given. A second "--" is kept as an argument.
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument, value;
        bool inlineValue = false;
        // Splits at the first equals sign, so "--pin-file=a=b" has the value "a=b". The flag
        // records that a value was written at all, which tells "--at=" with an empty value from a
        // bare "--at".
        if (auto equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            inlineValue = true;
        }
        const Option* option = nullptr;
        for (const auto& candidate : command.options)
            if (candidate.name == name)
                option = &candidate;
        if (!option)
            return {std::nullopt, "unknown option " + name + " for " + std::string(command.name)};
        if (option->takesValue && !inlineValue) {
            if (i + 1 >= arguments.size())
                return {std::nullopt, name + " needs a value"};
            // Takes the next argument as it stands, even one that starts with dashes, and steps
            // past it so the loop doesn't read it again.
            value = arguments[++i];
        } else if (!option->takesValue && inlineValue) {
            return {std::nullopt, name + " takes no value"};
        }
        // When an option is repeated, the last value wins. A flag is stored with an empty value,
        // so its presence is what counts.
        invocation.options[name] = value;
    }
    // Counted after the loop, when option values have been set apart from positional arguments. No
    // option is mandatory here: `play a.mkv` without --to still parses.
    if (invocation.arguments.size() < command.minArguments)
        return {std::nullopt, "missing argument for " + std::string(command.name)};
    if (invocation.arguments.size() > command.maxArguments)
        return {std::nullopt, "too many arguments for " + std::string(command.name)};
    return {std::move(invocation), {}};
}

}  // namespace telvane::app
