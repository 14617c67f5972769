// Held temporary files on flock(2): a lock dies with the last descriptor of its run, however the
// run ends, so a file nobody can lock is still being written.
#include "support/HeldFile.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace telvane {

namespace fs = std::filesystem;

namespace {

// Whether `path` still names the file open as `fd`: a sweeper may have removed the file between
// its creation and its lock, and a file is only ours once it is locked under its name.
bool stillNamed(const fs::path& path, int fd)
{
    struct stat named {}, open {};
    return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
        named.st_ino == open.st_ino;
}

}  // namespace

std::optional<HeldFile> HeldFile::create(const fs::path& path)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return std::nullopt;
        int locked;
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked == 0 && stillNamed(path, fd))
            return HeldFile(path, fd);
        ::close(fd);
        if (locked != 0)
            return std::nullopt;
    }
    return std::nullopt;
}

void HeldFile::sweep(const fs::path& folder, std::string_view suffix)
{
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
    if (!directory)
        return;
    while (const dirent* entry = ::readdir(directory.get())) {
        std::string_view name = entry->d_name;
        if (name.size() <= suffix.size() || !name.ends_with(suffix))
            continue;
        const fs::path file = folder / std::string(name);
        int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // Held: its run is alive. Not held: its run is gone, and holding it now keeps a new run
        // that reuses the name from taking it until it is removed.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(file, fd))
            ::unlink(file.c_str());
        ::close(fd);
    }
}

HeldFile::HeldFile(HeldFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

HeldFile::~HeldFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace telvane
