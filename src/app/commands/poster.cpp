// `telvane poster FILE [--at SECONDS]`: captures the movie's poster frame and prints its path.
#include "app/Commands.h"
#include "app/Headless.h"
#include "app/commands/CommandOutput.h"
#include "artwork/Poster.h"
#include "prepare/PrepareError.h"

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
        std::fprintf(stderr, "telvane: %s\n", PrepareError::toolsMissing().what());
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
    std::optional<fs::path> given = movieArgument(invocation.arguments.front());
    if (!given)
        return exitFailure;
    fs::path movie = *given;
    return runHeadless([movie, at] { return capture(movie, at); });
}

}  // namespace telvane::app
