// Test movies made with the real ffmpeg, stand-in tools that record or fail, and running a
// task to its end on the test's main scheduler.
#pragma once

#include "artwork/Poster.h"
#include "common/TestSupport.h"
#include "support/Task.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvane::test {

// Small movies, made once per test process into its temporary root.
namespace Media {
// 64x36 H.264 in MP4 with one key frame every 30 s: cheap even for hours.
const std::filesystem::path& longMovie(int seconds);
// 64x36 H.264 with a key frame every second, for thumbnail strips.
const std::filesystem::path& shortMovie(int seconds);
// 70 s of Matroska written to a pipe, so it carries no duration.
const std::filesystem::path& movieWithoutDuration();
// 12 s of 10-bit HEVC tagged with a transfer ("smpte2084", "arib-std-b67", "bt709").
const std::filesystem::path& taggedHevc(const std::string& transfer);
// Runs the real ffmpeg; fails the test when it does not succeed.
void ffmpeg(const std::vector<std::string>& arguments);
}  // namespace Media

const std::filesystem::path& realFfmpeg();
const std::filesystem::path& realFfprobe();
// Both real tools, as the artwork code takes them.
ToolPaths realTools();

// An executable shell script in `folder`.
std::filesystem::path writeScript(const std::filesystem::path& folder, const std::string& name, const std::string& body);

// A stand-in for a tool that writes its arguments to a log, then runs `then` (a shell
// command line that receives the same arguments, e.g. `exec /usr/bin/ffmpeg "$@"`).
class RecordingTool {
public:
    RecordingTool(const std::filesystem::path& folder, const std::string& name, const std::string& then);
    const std::filesystem::path& path() const { return path_; }
    // One entry per run, its arguments in order.
    std::vector<std::vector<std::string>> runs() const;

private:
    std::filesystem::path path_;
    std::filesystem::path log_;
};

// The value after `flag` in an argument list, "<absent>" without one.
std::string argumentAfter(const std::vector<std::string>& arguments, const std::string& flag);


// Runs `task` on `scheduler` until it ends (real worker threads included) and gives its value.
template <class T>
T runToEnd(ManualScheduler& scheduler, Task<T> task, double timeout = 120)
{
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    auto body = [](Task<T> inner, std::shared_ptr<Outcome> into) -> Task<void> {
        try {
            T value = co_await std::move(inner);
            into->value.emplace(std::move(value));
        } catch (...) {
            into->error = std::current_exception();
        }
        into->done = true;
    };
    spawn(body(std::move(task), outcome));
    if (!scheduler.runUntil([&] { return outcome->done; }, timeout))
        throw std::runtime_error("task did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

}  // namespace telvane::test
