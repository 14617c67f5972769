// Finding tools, and running one through the child-process runner.
#include "prepare/Tools.h"

#include "support/Paths.h"
#include "support/Process.h"
#include "support/Text.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace telvane::Tools {

namespace fs = std::filesystem;

// Locates ffmpeg and ffprobe and runs a tool as a child process. find() walks the folders from
// bundleDirs() before those from searchDirs(), so a copy of our own wins over the system's.
// ffmpeg() and ffprobe() keep their first answer, and isBundled() judges by the folder ffmpeg()
// came from. run() hands its arguments to Process::run and returns the streams as raw bytes;
// stderrText() decodes them only on request.
std::string Output::stderrText() const { return Text::decodeUtf8Lossy(stderr); }

namespace {

bool isExecutableFile(const fs::path& path)
{
    struct stat info {};
    // A directory can pass the X_OK test too, hence the regular-file check; a symbolic link to an
    // executable is accepted.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<fs::path> bundleDirs()
{
    std::vector<fs::path> dirs;
    if (auto own = Paths::executableDir()) {
        dirs.push_back(*own);
        dirs.push_back((*own / ".." / "libexec" / "telvane").lexically_normal());
    }
    return dirs;
}

std::vector<fs::path> searchDirs(const char* pathVariable)
{
    std::vector<fs::path> dirs{"/usr/local/bin", "/usr/bin"};
    if (!pathVariable)
        return dirs;
    std::string_view rest(pathVariable);
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        // With no colon left, this takes the whole rest. "/a::/b" gives "/a" and "/b"; the empty
        // entry between them is dropped.
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty())
            dirs.emplace_back(std::string(entry));
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return dirs;
}

std::vector<fs::path> searchDirs() { return searchDirs(std::getenv("PATH")); }

std::optional<fs::path> find(const std::string& name, const std::vector<fs::path>& bundle, const std::vector<fs::path>& search)
{
    for (const auto* dirs : {&bundle, &search})
        for (const auto& dir : *dirs)
            if (fs::path candidate = dir / name; isExecutableFile(candidate))
                return candidate;
    return std::nullopt;
}

std::optional<fs::path> find(const std::string& name) { return find(name, bundleDirs(), searchDirs()); }

const std::optional<fs::path>& ffmpeg()
{
    // Initialised once even when several threads arrive together; a tool that wasn't found stays
    // absent for the life of the process.
    static const std::optional<fs::path> found = find("ffmpeg");
    return found;
}

const std::optional<fs::path>& ffprobe()
{
    static const std::optional<fs::path> found = find("ffprobe");
    return found;
}

bool isBundled()
{
    const auto& tool = ffmpeg();
    if (!tool)
        return false;
    // find() built the path as folder / name, so its parent is the very folder that matched.
    for (const auto& dir : bundleDirs())
        if (tool->parent_path() == dir)
            return true;
    return false;
}

Output run(const fs::path& tool, const std::vector<std::string>& arguments, LineHandler onLine, std::stop_token stop,
    RunOptions options)
{
    Process::Options spawn;
    spawn.executable = tool;
    spawn.arguments = arguments;
    spawn.onOutputLine = std::move(onLine);
    spawn.stop = std::move(stop);
    spawn.killAfter = options.killAfter;
    Process::Result result = Process::run(spawn);
    return {result.exitCode, result.signal, std::move(result.output), std::move(result.error)};
}

std::string endedBySignal(const fs::path& tool, int signal)
{
    return tool.filename().string() + " was ended by signal " + Process::signalText(signal);
}

}  // namespace telvane::Tools

