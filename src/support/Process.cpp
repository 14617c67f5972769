// The child-process runner: fork and exec with its own signal and descriptor hygiene, one
// poll loop over both pipes, a pidfd and a stop wake-up, and termination that escalates.
#include "support/Process.h"

#include "support/FileDescriptor.h"
#include "support/Text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace telvane::Process {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Collects one stream and hands it on line by line.
struct Stream {
    std::string bytes;
    std::string pendingLine;
    const LineHandler* onLine = nullptr;
    bool open = true;

    void append(const char* data, size_t size)
    {
        bytes.append(data, size);
        if (!*onLine)
            return;
        pendingLine.append(data, size);
        size_t start = 0;
        for (size_t newline; (newline = pendingLine.find('\n', start)) != std::string::npos; start = newline + 1)
            (*onLine)(Text::decodeUtf8Lossy(std::string_view(pendingLine).substr(start, newline - start)));
        pendingLine.erase(0, start);
    }

    void flush()
    {
        std::string rest = std::exchange(pendingLine, {});
        if (!rest.empty() && *onLine)
            (*onLine)(Text::decodeUtf8Lossy(rest));
    }

    // Reads what is there now: the descriptor never blocks. False at the end of the stream.
    void readAvailable(int fd)
    {
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno != EAGAIN)
                open = false;
            return;
        }
    }
};

[[noreturn]] void throwStartError(int error, const fs::path& executable, const std::string& what = "Couldn't start ")
{
    throw std::system_error(error, std::generic_category(), what + executable.string());
}

// A descriptor at 3 or above, so that placing the child's 0, 1 and 2 never overwrites it.
FileDescriptor aboveStandardStreams(int fd, const fs::path& executable)
{
    FileDescriptor owned(fd);
    if (fd >= 3)
        return owned;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        throwStartError(errno, executable);
    return FileDescriptor(moved);
}

struct Pipe {
    FileDescriptor read, write;
};

// Our end does not block; the child's end does, as programs expect of their output.
Pipe makePipe(const fs::path& executable)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throwStartError(errno, executable);
    Pipe pipe{aboveStandardStreams(fds[0], executable), aboveStandardStreams(fds[1], executable)};
    ::fcntl(pipe.read.get(), F_SETFL, ::fcntl(pipe.read.get(), F_GETFL) | O_NONBLOCK);
    return pipe;
}

// Everything the child needs, made before the fork: after it only async-signal-safe calls.
struct Launch {
    std::vector<std::string> argumentStorage;
    std::vector<char*> argv;
    std::vector<std::string> environmentStorage;
    std::vector<char*> envp;
    char** environment = environ;
    const char* folder = nullptr;
    const char* program = nullptr;

    explicit Launch(const Options& options)
    {
        argumentStorage.push_back(options.executable.string());
        argumentStorage.insert(argumentStorage.end(), options.arguments.begin(), options.arguments.end());
        for (auto& argument : argumentStorage)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (options.environment) {
            environmentStorage = *options.environment;
            for (auto& entry : environmentStorage)
                envp.push_back(entry.data());
            envp.push_back(nullptr);
            environment = envp.data();
        }
        if (options.workingFolder)
            folder = options.workingFolder->c_str();
        program = options.executable.c_str();
    }
};

// What the child reports through its report pipe when it cannot become the program.
struct StartFailure {
    enum Step : int { setup, enterFolder, exec } step = setup;
    int error = 0;
};

// In the forked child: reports a failing step through `report` and ends.
[[noreturn]] void becomeChild(const Launch& launch, pid_t parent, int input, int output, int error, int report)
{
    // Die with the thread that started us; if that already happened, we were orphaned at birth.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &defaults, nullptr);  // SIGKILL, SIGSTOP and glibc's own refuse; fine
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setpgid(0, 0);

    StartFailure failure;
    if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(error, 2) < 0)
        failure.error = errno;
    if (!failure.error && report != 3 && (::dup2(report, 3) < 0 || ::fcntl(3, F_SETFD, FD_CLOEXEC) < 0))
        failure.error = errno;
    if (!failure.error) {
        report = 3;
        ::syscall(SYS_close_range, 4u, ~0u, 0u);
        if (launch.folder && ::chdir(launch.folder) != 0)
            failure = {StartFailure::enterFolder, errno};
    }
    if (!failure.error) {
        ::execve(launch.program, launch.argv.data(), launch.environment);
        failure = {StartFailure::exec, errno};
    }
    [[maybe_unused]] auto written = ::write(report, &failure, sizeof failure);
    ::_exit(127);
}

// Starts the child; its standard output and error go to the two write ends.
pid_t spawn(const Options& options, int output, int error)
{
    const Launch launch(options);
    FileDescriptor input = aboveStandardStreams(::open("/dev/null", O_RDONLY | O_CLOEXEC), options.executable);
    if (!input)
        throwStartError(errno, options.executable);
    Pipe report = makePipe(options.executable);
    ::fcntl(report.read.get(), F_SETFL, 0);  // we wait for the child's word below

    // No handler of ours may run in the child before it has reset them all.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0)
        becomeChild(launch, parent, input.get(), output, error, report.write.get());
    int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
        throwStartError(forkError, options.executable);

    report.write.reset();
    StartFailure failure;
    ssize_t got;
    while ((got = ::read(report.read.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int ignored;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        if (failure.step == StartFailure::enterFolder)
            throwStartError(failure.error, *options.workingFolder, "Couldn't enter ");
        throwStartError(failure.error, options.executable);
    }
    return pid;  // end of file: the exec went through
}

// The child between its start and its reaping; a stop request may come from any thread.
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

    bool hasExited() const
    {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }

    // Reaps under the lock, so that a concurrent stop request never signals a pid handed on.
    int reap()
    {
        int status = 0;
        std::lock_guard guard(lock);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
        return status;
    }
};

// When to give up on a polite termination and kill the group.
struct KillDeadline {
    double after;
    std::optional<Clock::time_point> at;
    bool done = false;

    // The poll timeout in milliseconds (-1: none); sends SIGKILL once the deadline has passed.
    int check(Child& child, bool exited)
    {
        if (!child.terminating || done || exited)
            return -1;
        auto now = Clock::now();
        if (!at)
            at = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(after));
        if (now >= *at) {
            child.signal(SIGKILL, true);
            done = true;
            return -1;
        }
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*at - now).count()) + 1;
    }
};

// Reads both streams until the child has exited and the pipes are drained.
void collect(Child& child, int outFd, int errFd, int wakeFd, Stream& out, Stream& err, double killAfter)
{
    FileDescriptor pidFd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
    KillDeadline deadline{killAfter};
    bool exited = false;
    while (!exited) {
        pollfd fds[4];
        nfds_t count = 0;
        int outIndex = -1, errIndex = -1, pidIndex = -1;
        if (out.open) {
            outIndex = static_cast<int>(count);
            fds[count++] = {outFd, POLLIN, 0};
        }
        if (err.open) {
            errIndex = static_cast<int>(count);
            fds[count++] = {errFd, POLLIN, 0};
        }
        if (pidFd) {
            pidIndex = static_cast<int>(count);
            fds[count++] = {pidFd.get(), POLLIN, 0};
        }
        const int wakeIndex = static_cast<int>(count);
        fds[count++] = {wakeFd, POLLIN, 0};

        int timeout = deadline.check(child, exited);
        if (!pidFd)  // without a pidfd, notice the exit by looking now and then
            timeout = timeout < 0 ? 100 : std::min(timeout, 100);

        int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && fds[wakeIndex].revents) {
            std::uint64_t value;
            [[maybe_unused]] auto drained = ::read(wakeFd, &value, sizeof value);
        }
        if (ready > 0 && outIndex >= 0 && fds[outIndex].revents)
            out.readAvailable(outFd);
        if (ready > 0 && errIndex >= 0 && fds[errIndex].revents)
            err.readAvailable(errFd);
        exited = (pidIndex >= 0 && ready > 0 && fds[pidIndex].revents) || (!pidFd && child.hasExited());
    }
    // The child is gone: take what is left without waiting for descendants that may still
    // hold the pipes open.
    if (out.open)
        out.readAvailable(outFd);
    if (err.open)
        err.readAvailable(errFd);
}

}  // namespace

Result run(const Options& options)
{
    Pipe outPipe = makePipe(options.executable);
    Pipe errPipe = makePipe(options.executable);
    Child child;
    child.pid = spawn(options, outPipe.write.get(), errPipe.write.get());
    outPipe.write.reset();
    errPipe.write.reset();

    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Declared after `wake`, so it is gone (and no call of it still runs) before `wake` closes.
    std::stop_callback onStop(options.stop, [&child, fd = wake.get()] {
        child.terminating = true;
        child.signal(SIGTERM, false);
        if (fd >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
        }
    });

    Stream out, err;
    out.onLine = &options.onOutputLine;
    err.onLine = &options.onErrorLine;
    collect(child, outPipe.read.get(), errPipe.read.get(), wake.get(), out, err, options.killAfter);
    int status = child.reap();
    out.flush();
    err.flush();

    Result result;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.output = std::move(out.bytes);
    result.error = std::move(err.bytes);
    return result;
}

std::string signalText(int signal)
{
    const char* name = ::sigabbrev_np(signal);
    const char* description = ::sigdescr_np(signal);
    std::string text = name ? std::string("SIG") + name : "signal " + std::to_string(signal);
    if (description)
        text += std::string(" (") + description + ")";
    return text;
}

}  // namespace telvane::Process
