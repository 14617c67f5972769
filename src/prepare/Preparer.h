// Turns the movie the user opened into a file the Apple TV can play, reporting progress.
#pragma once

#include "prepare/ToolPaths.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace telvane {

struct MediaInfo;
struct Plan;

struct Preparer {
    struct Update {
        std::optional<double> progress;  // fraction 0..1; absent for an indeterminate bar
        std::string stage;
        std::optional<double> eta;  // seconds left
        bool operator==(const Update&) const = default;
    };

    struct Result {
        std::filesystem::path file;  // what to play
        std::string note;            // what was done
        std::vector<std::string> subtitleTitles;
        bool operator==(const Result&) const = default;
    };

    // Called from any thread.
    using UpdateHandler = std::function<void(const Update&)>;

    // Where prepared files go and what they are called (PreparerOutput.h).
    struct Output;

    // What one preparation works with, handed in by its caller.
    struct Environment {
        ToolPaths tools;
        // Bytes free for important use in `folder`, absent when unknown. Unset: the volume's own.
        std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)> availableSpace;
        // A last change to the plan before it runs; the application leaves it unset.
        std::function<void(Plan&)> adjustPlan;
        // Told what the probe found, on the preparing thread, before anything is written, so
        // the caller's other work on the movie (its poster) need not probe it again.
        std::function<void(const std::filesystem::path& source, const MediaInfo& info)> probed;
    };
    // The tools found on this machine and the volume's own free space.
    static Environment standardEnvironment();

    // Blocking; call it on a worker thread. Throws PrepareError, CancellationError once `stop`
    // is requested, or the platform's error of a tool that cannot start or a file that cannot
    // be moved into place. The part file being written never outlives the call.
    static Result prepare(const std::filesystem::path& source, bool forceTranscode, const UpdateHandler& onUpdate,
        std::stop_token stop, const Environment& environment);

private:
    // Sidecars that ffmpeg cannot read, with why, in the plan's order.
    using Refused = std::vector<std::pair<std::filesystem::path, std::string>>;
    // Reuses or writes the prepared file of one plan; the refused sidecars when ffmpeg failed on them.
    static std::variant<Result, Refused> write(const std::filesystem::path& source, bool forceTranscode,
        const UpdateHandler& onUpdate, std::stop_token stop, const Environment& environment, const MediaInfo& info,
        const Plan& plan);
    // Tries each sidecar of `run` (the files as ffmpeg is given them) alone.
    static Refused refusedSidecars(const Plan& plan, const Plan& run, const std::filesystem::path& ffmpeg,
        std::stop_token stop);
};

}  // namespace telvane
