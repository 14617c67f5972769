// Folder listings with readdir, so names come as raw bytes and in the file system's order.
#include "subtitles/Folder.h"

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <string_view>

namespace telvane::Folder {

std::optional<std::vector<std::string>> list(const std::filesystem::path& folder)
{
    // opendir opens without blocking and refuses anything that is not a folder, FIFOs included.
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
    if (!directory)
        return std::nullopt;
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (!entry) {
            if (errno != 0)
                return std::nullopt;
            return names;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
}

}  // namespace telvane::Folder
