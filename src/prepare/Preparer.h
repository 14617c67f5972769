// Turns the movie the user opened into a file the Apple TV can play, reporting progress.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace telvane {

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
};

}  // namespace telvane
