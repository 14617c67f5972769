// XDG folders and the executable's own folder.
#include "support/Paths.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace telvane::Paths {

namespace fs = std::filesystem;

namespace {
std::optional<fs::path> absoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute())  // the XDG rules say relative values are to be ignored
        return std::nullopt;
    return path;
}
}  // namespace

fs::path home()
{
    // An empty HOME counts as unset and falls through to the password database, then to the root
    // folder.
    if (const char* value = std::getenv("HOME"); value && *value)
        return value;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

fs::path stateHome() { return absoluteEnv("XDG_STATE_HOME").value_or(home() / ".local/state"); }
fs::path cacheHome() { return absoluteEnv("XDG_CACHE_HOME").value_or(home() / ".cache"); }
fs::path configHome() { return absoluteEnv("XDG_CONFIG_HOME").value_or(home() / ".config"); }

fs::path videosDir()
{
    if (auto direct = absoluteEnv("XDG_VIDEOS_DIR"))
        return *direct;
    std::ifstream dirs(configHome() / "user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        const std::string key = "XDG_VIDEOS_DIR=";
        // Matches only at the very start of the line, so a commented-out or indented entry is
        // passed over.
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Only a leading $HOME is expanded: with home /home/u, "$HOME/Films" keeps "/Films" after
        // its first five characters and becomes /home/u/Films.
        if (value.rfind("$HOME", 0) == 0)
            value = home().string() + value.substr(5);
        // A relative or disabled entry does not end the search: a later line may still name a
        // folder, and otherwise the default below applies.
        fs::path path(value);
        // "$HOME/" is how user-dirs says the folder is disabled.
        if (path.is_absolute() && path.lexically_normal() != (home() / "").lexically_normal())
            return path;
    }
    return home() / "Videos";
}

std::optional<fs::path> executableDir()
{
    std::error_code error;
    // For a program deleted while running, Linux appends " (deleted)" to the link's target; that
    // changes the file name only, so the parent folder still comes out right.
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return exe.parent_path();
}

fs::path absolute(const fs::path& path)
{
    if (path.is_absolute())
        return path;
    std::error_code ignored;
    fs::path made = fs::absolute(path, ignored);
    // On failure the error_code overload of fs::absolute returns an empty path, which is how the
    // error shows here without looking at the code.
    return made.empty() ? path : made;
}

}  // namespace telvane::Paths
