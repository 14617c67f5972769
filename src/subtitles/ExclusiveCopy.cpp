// Exclusive copies: the data goes to a file without a name (or a hidden temporary one) and only
// the finished copy is linked under a free name, with calls that refuse to replace a file.
#include "subtitles/ExclusiveCopy.h"

#include "support/Rename.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace telvane::ExclusiveCopy {

namespace fs = std::filesystem;

namespace {

std::string errorText(int error) { return std::generic_category().message(error); }

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes and reports a failed close (the last chance to learn of a failed write).
    bool close()
    {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Copies the whole of `in` (from its start) to `out`; false with errno set on failure.
bool copyBytes(int in, int out)
{
    char buffer[64 * 1024];
    off_t offset = 0;
    for (;;) {
        ssize_t got = ::pread(in, buffer, sizeof buffer, offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        offset += got;
        for (ssize_t written = 0; written < got;) {
            ssize_t put = ::write(out, buffer + written, static_cast<std::size_t>(got - written));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            written += put;
        }
    }
}

// Finishes a copy: the source's modification time (as a file manager's copy keeps it) and the data
// on disk before the copy gets its name, so a crash never leaves a named, empty subtitle.
bool finish(int out, const struct stat& source)
{
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(out, times);
    // Some file systems cannot sync at all; that is no failed copy.
    return ::fdatasync(out) == 0 || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
}

// Gives a finished anonymous file (O_TMPFILE) the first free name; absent result with `unsupported`
// set when this system cannot link it by its descriptor.
Outcome linkAnonymous(int fd, const std::vector<fs::path>& names, bool& unsupported)
{
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (const fs::path& name : names) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return {name, {}};
        if (errno == EEXIST)
            continue;
        if (errno == ENOENT && ::access(self.c_str(), F_OK) != 0) {
            unsupported = true;  // no /proc
            return {};
        }
        return {std::nullopt, "couldn't create " + name.string() + ": " + errorText(errno)};
    }
    return {};
}

// Gives a finished, named temporary file the first free name without ever replacing a file: a hard
// link where the file system has them, else a rename that refuses to replace, else a name reserved
// with O_EXCL and then replaced by the finished copy.
Outcome nameTemporary(const fs::path& temporary, const std::vector<fs::path>& names)
{
    enum class Way { link, renameNoReplace, reserve } way = Way::link;
    for (const fs::path& name : names) {
        if (way == Way::link) {
            if (::link(temporary.c_str(), name.c_str()) == 0) {
                ::unlink(temporary.c_str());
                return {name, {}};
            }
            if (errno == EEXIST)
                continue;
            if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
                return {std::nullopt, "couldn't create " + name.string() + ": " + errorText(errno)};
            way = Way::renameNoReplace;
        }
        if (way == Way::renameNoReplace) {
            int failure = Rename::withoutReplacing(temporary, name);
            if (failure == 0)
                return {name, {}};
            if (failure == EEXIST)
                continue;
            if (!Rename::unsupported(failure))
                return {std::nullopt, "couldn't create " + name.string() + ": " + errorText(failure)};
            way = Way::reserve;
        }
        int reserved = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (reserved < 0) {
            if (errno == EEXIST)
                continue;
            return {std::nullopt, "couldn't create " + name.string() + ": " + errorText(errno)};
        }
        ::close(reserved);
        if (::rename(temporary.c_str(), name.c_str()) == 0)
            return {name, {}};
        int error = errno;
        ::unlink(name.c_str());
        return {std::nullopt, "couldn't create " + name.string() + ": " + errorText(error)};
    }
    return {};
}

}  // namespace

Outcome toFirstFree(const fs::path& source, const fs::path& folder, const std::vector<fs::path>& names, Staging staging)
{
    Descriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0)
        return {std::nullopt, "couldn't read " + source.string() + ": " + errorText(errno)};
    struct stat status {};
    if (::fstat(in.get(), &status) != 0)
        return {std::nullopt, "couldn't read " + source.string() + ": " + errorText(errno)};
    if (!S_ISREG(status.st_mode))
        return {std::nullopt, source.string() + " is not a file"};

    // The copy is written in full first, then named. Preferred: an anonymous file in the folder.
    if (staging == Staging::anonymousFile) {
        Descriptor anonymous(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (anonymous.get() >= 0) {
            if (!copyBytes(in.get(), anonymous.get()) || !finish(anonymous.get(), status))
                return {std::nullopt, "couldn't write in " + folder.string() + ": " + errorText(errno)};
            bool unsupported = false;
            Outcome outcome = linkAnonymous(anonymous.get(), names, unsupported);
            if (!unsupported)
                return outcome;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return {std::nullopt, "couldn't write in " + folder.string() + ": " + errorText(errno)};
        }
    }

    // Otherwise a hidden temporary file that no search takes for a subtitle or a movie. Created with
    // O_EXCL under a random name, so the umask gives it the usual permissions.
    fs::path temporary;
    Descriptor named;
    std::random_device entropy;
    for (int attempt = 0; attempt < 100 && named.get() < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(entropy()));
        temporary = folder / (std::string(".telvane-copy-") + suffix);
        named.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (named.get() < 0 && errno != EEXIST)
            return {std::nullopt, "couldn't write in " + folder.string() + ": " + errorText(errno)};
    }
    if (named.get() < 0)
        return {std::nullopt, "couldn't write in " + folder.string() + ": " + errorText(EEXIST)};
    if (!copyBytes(in.get(), named.get()) || !finish(named.get(), status) || !named.close()) {
        int error = errno;
        ::unlink(temporary.c_str());
        return {std::nullopt, "couldn't write in " + folder.string() + ": " + errorText(error)};
    }
    Outcome outcome = nameTemporary(temporary, names);
    if (!outcome.copy)
        ::unlink(temporary.c_str());
    return outcome;
}

}  // namespace telvane::ExclusiveCopy
