// The artwork code's tool paths, with the override that tests use.
#include "artwork/ArtworkTools.h"

#include "prepare/Tools.h"

#include <mutex>

namespace telvane::Poster {

namespace {

std::mutex toolLock;
std::optional<ToolPaths> toolOverride;  // guarded by toolLock

}  // namespace

ToolPaths toolPaths()
{
    {
        std::lock_guard guard(toolLock);
        if (toolOverride)
            return *toolOverride;
    }
    return {Tools::ffmpeg(), Tools::ffprobe()};
}

void setToolPathsForTesting(std::optional<ToolPaths> paths)
{
    std::lock_guard guard(toolLock);
    toolOverride = std::move(paths);
}

}  // namespace telvane::Poster
