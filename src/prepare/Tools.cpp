// Finding tools, and a child-process runner on posix_spawn with its own signal and
// descriptor hygiene: a reset signal mask and default dispositions in the child (ffmpeg with
// SIGTERM blocked would ignore our termination), pipes with O_CLOEXEC, its own process group.
#include "prepare/Tools.h"

#include "support/Paths.h"
#include "support/Text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <utility>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace telvane::Tools {

namespace fs = std::filesystem;

std::string Output::stderrText() const { return Text::decodeUtf8Lossy(stderr); }

namespace {

bool isExecutableFile(const fs::path& path)
{
    struct stat info {};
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
    for (const auto& dir : bundleDirs())
        if (tool->parent_path() == dir)
            return true;
    return false;
}

namespace {

// Splits standard output into lines for onLine.
struct Collector {
    Output output;
    std::string pendingLine;
    LineHandler onLine;

    void append(bool fromStdout, const char* data, size_t size)
    {
        if (!size)
            return;
        if (!fromStdout) {
            output.stderr.append(data, size);
            return;
        }
        output.stdout.append(data, size);
        if (!onLine)
            return;
        pendingLine.append(data, size);
        size_t start = 0;
        for (size_t newline; (newline = pendingLine.find('\n', start)) != std::string::npos; start = newline + 1)
            onLine(Text::decodeUtf8Lossy(std::string_view(pendingLine).substr(start, newline - start)));
        pendingLine.erase(0, start);
    }

    void flush()
    {
        std::string rest = std::exchange(pendingLine, {});
        if (!rest.empty() && onLine)
            onLine(Text::decodeUtf8Lossy(rest));
    }
};

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }
};

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// The child between launch and reaping; a stop request may come from any thread.
struct Child {
    pid_t pid = 0;
    std::mutex lock;
    bool reaped = false;
    std::atomic<bool> terminating{false};

    void signal(int number, bool group)
    {
        std::lock_guard guard(lock);
        if (!reaped)  // after reaping the pid may belong to someone else
            ::kill(group ? -pid : pid, number);
    }
};

void throwLaunchError(int error, const fs::path& tool)
{
    throw std::system_error(error, std::generic_category(), "Couldn't start " + tool.string());
}

int waitStatusToCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return WTERMSIG(status);
    return status;
}

}  // namespace

Output run(const fs::path& tool, const std::vector<std::string>& arguments, LineHandler onLine, std::stop_token stop,
    RunOptions options)
{
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        throwLaunchError(errno, tool);
    Fd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        throwLaunchError(errno, tool);
    Fd errRead(errPipe[0]), errWrite(errPipe[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, outWrite.fd, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, errWrite.fd, 2);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argvStorage;
    argvStorage.reserve(arguments.size() + 1);
    argvStorage.push_back(tool.string());
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStorage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (int error = ::posix_spawn(&pid, tool.c_str(), &setup.actions, &setup.attributes, argv.data(), environ))
        throwLaunchError(error, tool);
    outWrite.reset();
    errWrite.reset();

    Child child;
    child.pid = pid;
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    Fd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::chrono::steady_clock::time_point killAt{};
    // Declared after `wake`, so it is gone (and no call of it still runs) before `wake` closes.
    std::stop_callback onStop(stop, [&child, fd = wake.fd] {
        child.terminating = true;
        child.signal(SIGTERM, false);
        if (fd >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
        }
    });

    Collector collector;
    collector.onLine = std::move(onLine);
    bool outOpen = true, errOpen = true, exited = false, killed = false;
    char buffer[65536];

    const auto readFrom = [&](int fd, bool fromStdout, bool& open) {
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0 || errno != EAGAIN)
                    open = false;
                return;
            }
            collector.append(fromStdout, buffer, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < sizeof buffer)
                return;
        }
    };

    const auto hasExited = [&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    };

    while (outOpen || errOpen || !exited) {
        pollfd fds[4];
        nfds_t count = 0;
        int outIndex = -1, errIndex = -1, pidIndex = -1;
        if (outOpen) {
            outIndex = static_cast<int>(count);
            fds[count++] = {outRead.fd, POLLIN, 0};
        }
        if (errOpen) {
            errIndex = static_cast<int>(count);
            fds[count++] = {errRead.fd, POLLIN, 0};
        }
        if (!exited && pidFd.fd >= 0) {
            pidIndex = static_cast<int>(count);
            fds[count++] = {pidFd.fd, POLLIN, 0};
        }
        fds[count++] = {wake.fd, POLLIN, 0};

        int timeout = -1;
        if (child.terminating && !killed && !exited) {
            auto now = std::chrono::steady_clock::now();
            if (killAt == std::chrono::steady_clock::time_point{})
                killAt = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(options.killAfter));
            if (now >= killAt) {
                child.signal(SIGKILL, true);
                killed = true;
            } else {
                timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(killAt - now).count()) + 1;
            }
        }
        if (pidFd.fd < 0 && !exited)  // without pidfd, notice the exit by looking now and then
            timeout = timeout < 0 ? 100 : std::min(timeout, 100);

        int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            if (!exited && hasExited())
                exited = true;
            continue;
        }
        if (fds[count - 1].revents) {
            std::uint64_t value;
            [[maybe_unused]] auto drained = ::read(wake.fd, &value, sizeof value);
        }
        if (outIndex >= 0 && fds[outIndex].revents)
            readFrom(outRead.fd, true, outOpen);
        if (errIndex >= 0 && fds[errIndex].revents)
            readFrom(errRead.fd, false, errOpen);
        if (pidIndex >= 0 && fds[pidIndex].revents)
            exited = true;
        if (!exited && pidFd.fd < 0 && hasExited())
            exited = true;
        if (exited && (outOpen || errOpen)) {
            // The child is gone; read what is left without waiting for descendants that may
            // still hold the pipes open.
            ::fcntl(outRead.fd, F_SETFL, O_NONBLOCK);
            ::fcntl(errRead.fd, F_SETFL, O_NONBLOCK);
            while (outOpen) {
                size_t before = collector.output.stdout.size();
                readFrom(outRead.fd, true, outOpen);
                if (collector.output.stdout.size() == before)
                    break;
            }
            while (errOpen) {
                size_t before = collector.output.stderr.size();
                readFrom(errRead.fd, false, errOpen);
                if (collector.output.stderr.size() == before)
                    break;
            }
            outOpen = errOpen = false;
        }
    }

    // The child has exited (or poll failed): reap it under the lock, so that a concurrent stop
    // request never signals a pid that was handed on.
    int status = 0;
    {
        std::lock_guard guard(child.lock);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        child.reaped = true;
    }
    collector.flush();
    collector.output.status = waitStatusToCode(status);
    return std::move(collector.output);
}

}  // namespace telvane::Tools

