// `telvane poster FILE [--at SECONDS]`: captures the movie's poster frame and prints its path.
#include "app/Commands.h"
#include "app/Headless.h"
#include "artwork/Poster.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace telvane::app {

namespace fs = std::filesystem;

namespace {

Task<int> capture(fs::path movie, std::optional<double> at)
{
    const ToolPaths tools = ToolPaths::found();
    if (!tools.ffmpeg) {
        std::fprintf(stderr, "telvane: ffmpeg is missing (sudo apt install ffmpeg)\n");
        co_return exitFailure;
    }
    // Awaited outside the condition: GCC 12 miscompiles a co_await inside an if condition.
    bool captured = co_await Poster::captureFromSource(tools, movie, at);
    co_await checkCancellation();  // Ctrl-C stopped ffmpeg: that is no failure to report
    if (!captured) {
        std::fprintf(stderr, "telvane: couldn't capture a poster frame from %s\n", movie.c_str());
        co_return exitFailure;
    }
    std::printf("%s\n", Poster::url(movie).c_str());
    co_return exitOk;
}

}  // namespace

int runPosterCommand(const Invocation& invocation)
{
    std::optional<double> at;
    if (auto text = invocation.value("--at")) {
        double value = 0;
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(value)) {
            std::fprintf(stderr, "telvane: --at wants a number of seconds, not \"%s\"\n", text->c_str());
            return exitUsage;
        }
        at = value;
    }
    std::error_code error;
    fs::path movie = fs::absolute(invocation.arguments.front(), error);
    if (error || !fs::is_regular_file(movie, error)) {
        std::fprintf(stderr, "telvane: no movie file at %s\n", invocation.arguments.front().c_str());
        return exitFailure;
    }
    return runHeadless([movie, at] { return capture(movie, at); });
}

}  // namespace telvane::app
