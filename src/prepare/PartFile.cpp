// Part files with a lock per run: flock on the file itself, taken right after it is made and
// checked against the name, so a clean-up racing with the making never takes a live run's file.
#include "prepare/PartFile.h"

#include "prepare/PreparerOutput.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>

namespace telvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view uniquePart = ".XXXXXX.part";

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `fd` is still what `path` names.
bool stillNamed(int fd, const fs::path& path)
{
    struct stat own {}, named {};
    return ::fstat(fd, &own) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(own, named);
}

// Removes `path` when no live run holds its lock.
void removeIfAbandoned(const fs::path& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && stillNamed(fd.get(), path))
        ::unlink(path.c_str());
}

bool isEmptyFile(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

}  // namespace

void PartFile::removeLeftovers(const fs::path& prepared)
{
    const fs::path pattern = Preparer::Output::partFile(prepared);
    const std::string name = pattern.filename().string();
    const std::string stem = name.substr(0, name.size() - uniquePart.size());
    std::error_code error;
    for (fs::directory_iterator it(prepared.parent_path(), error), end; !error && it != end; it.increment(error)) {
        const std::string candidate = it->path().filename().string();
        bool ours = candidate.size() == name.size() && candidate.starts_with(stem + ".") && candidate.ends_with(".part");
        bool older = candidate == prepared.filename().string() + ".part";
        if (ours || older)
            removeIfAbandoned(it->path());
    }
}

PartFile::PartFile(const fs::path& prepared)
{
    removeLeftovers(prepared);
    const std::string pattern = Preparer::Output::partFile(prepared).string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = pattern;
        FileDescriptor fd(::mkostemps(name.data(), static_cast<int>(uniquePart.size() - 7), O_CLOEXEC));
        if (!fd)
            throw std::system_error(errno, std::generic_category(), "Couldn't create " + pattern);
        // Another run's clean-up may have taken the unlocked file in between: then make another.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && stillNamed(fd.get(), name) && isEmptyFile(fd.get())) {
            ::fchmod(fd.get(), 0644);
            path_ = name;
            lock_ = std::move(fd);
            return;
        }
    }
    throw std::system_error(EAGAIN, std::generic_category(), "Couldn't create " + pattern);
}

bool PartFile::isEmpty() const { return lock_ && isEmptyFile(lock_.get()); }

PartFile::~PartFile()
{
    if (!installed_ && lock_ && stillNamed(lock_.get(), path_))
        ::unlink(path_.c_str());
}

void PartFile::install(const fs::path& prepared)
{
    // Renaming over an earlier prepared file makes ext4 flush all of ours to disk first (its
    // replace-by-rename rule), seconds for a large movie. Exchanging the two names is just as
    // atomic and flushes nothing; the earlier file then goes under our part file's name.
    struct stat earlier {};
    if (::lstat(prepared.c_str(), &earlier) == 0 && (S_ISREG(earlier.st_mode) || S_ISLNK(earlier.st_mode)) &&
        ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, prepared.c_str(), RENAME_EXCHANGE) == 0) {
        struct stat swapped {};
        bool gone = ::lstat(path_.c_str(), &swapped) != 0;
        if (gone || !S_ISDIR(swapped.st_mode)) {
            installed_ = true;
            if (!gone)
                ::unlink(path_.c_str());  // a failure leaves an unlocked leftover for the next clean-up
            return;
        }
        // A folder took the name in between: it goes back, and the rename below refuses it.
        ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, prepared.c_str(), RENAME_EXCHANGE);
    }
    fs::rename(path_, prepared);
    installed_ = true;
}

}  // namespace telvane
