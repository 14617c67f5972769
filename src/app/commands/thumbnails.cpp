// `telvane thumbnails FILE [--json]`: makes the movie's scrub-thumbnail strip anew and prints
// its folder, the seconds between frames and the number of frames.
#include "app/Commands.h"
#include "app/Headless.h"
#include "app/commands/CommandOutput.h"
#include "artwork/Poster.h"
#include "prepare/PrepareError.h"
#include "artwork/Thumbnails.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace telvane::app {

namespace fs = std::filesystem;

namespace {

Task<int> generate(fs::path movie, bool json)
{
    const ToolPaths tools = ToolPaths::found();
    if (!tools.ffmpeg) {
        std::fprintf(stderr, "telvane: %s\n", PrepareError::toolsMissing().what());
        co_return exitFailure;
    }
    auto strip = co_await Thumbnails::generate(tools, movie);
    if (!strip) {
        std::fprintf(stderr, "telvane: couldn't make thumbnails of %s\n", movie.c_str());
        co_return exitFailure;
    }
    if (json) {
        // The manifest's form, so whole seconds print as integers.
        nlohmann::ordered_json answer{{"folder", strip->folder().string()}};
        answer.update(nlohmann::ordered_json::parse(Thumbnails::encodeManifest({strip->interval(), strip->count()})));
        std::printf("%s\n", answer.dump().c_str());
    } else {
        std::printf("folder: %s\ninterval: %s s\ncount: %lld\n", strip->folder().c_str(),
            Poster::wholeSeconds(strip->interval()).c_str(), static_cast<long long>(strip->count()));
    }
    co_return exitOk;
}

}  // namespace

int runThumbnailsCommand(const Invocation& invocation)
{
    std::optional<fs::path> given = movieArgument(invocation.arguments.front());
    if (!given)
        return exitFailure;
    fs::path movie = *given;
    bool json = invocation.has("--json");
    return runHeadless([movie, json] { return generate(movie, json); });
}

}  // namespace telvane::app
