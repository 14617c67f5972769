// The child process of the play command's tests.
#include "common/PlayProcess.h"

#include <chrono>
#include <string_view>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts the binary's play command with pipes on its three standard streams and turns its standard
// output into JSON values, one per line. next() reads that output, keeps an unfinished line in
// buffer_ and records finished ones in lines_; waitForState() and wait() read through it, so lines
// they pass over still show in lines(). Once wait() has collected the exit, code_ holds it, and
// neither a later wait() nor the destructor touches the process again.
extern char** environ;

namespace telvane::test {

PlayProcess::PlayProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    int in[2], out[2], err[2];
    // Close-on-exec keeps these pipe ends out of the program the child executes. The copies dup2
    // makes lose the flag, so the child keeps just descriptors 0, 1 and 2.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> argv{TELVANE_BINARY, "play"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    // A name given in `environment` replaces this process's value.
    auto overridden = [&](std::string_view entry) {
        // Names are compared with their '=' included, so a given "HOME=/x" replaces "HOME=/root"
        // but leaves "HOMEPATH=..." alone.
        for (const auto& given : environment)
            if (entry.substr(0, entry.find('=') + 1) == std::string_view(given).substr(0, given.find('=') + 1))
                return true;
        return false;
    };
    for (char** entry = environ; *entry; ++entry)
        if (!overridden(*entry))
            env.emplace_back(*entry);
    env.insert(env.end(), environment.begin(), environment.end());
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        std::vector<char*> a, e;
        for (auto& s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env)
            e.push_back(s.data());
        e.push_back(nullptr);
        ::execve(a[0], a.data(), e.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

PlayProcess::~PlayProcess()
{
    // A set code_ means the child was already reaped, and its number may by then belong to another
    // process.
    if (pid_ > 0 && !code_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0)
            ::close(fd);
}

std::optional<nlohmann::json> PlayProcess::next(double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Buffered lines are handed out before the deadline or the end of output is looked at.
        if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            auto parsed = nlohmann::json::parse(line, nullptr, false);
            // Wrapping the raw text in an object lets waitForState() look up "state" in it like in
            // any other line.
            if (parsed.is_discarded())
                parsed = nlohmann::json{{"unreadable", line}};
            lines_.push_back(parsed);
            return parsed;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0)
            return std::nullopt;
        pollfd fd{out_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        ssize_t got = ::read(out_, chunk, sizeof chunk);
        if (got <= 0) {
            ::close(out_);
            out_ = -1;
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
    }
}

std::optional<nlohmann::json> PlayProcess::waitForState(const std::string& state, double seconds,
    const std::function<bool(const nlohmann::json&)>& also)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Each read gets just the time left, so a stream of other states cannot stretch the wait.
        double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        auto line = next(left);
        if (!line)
            return std::nullopt;
        if (line->value("state", "") == state && (!also || also(*line)))
            return line;
    }
}

void PlayProcess::send(const std::string& line)
{
    std::string text = line + "\n";
    [[maybe_unused]] auto written = ::write(in_, text.data(), text.size());
}

void PlayProcess::signal(int number) { ::kill(pid_, number); }

std::optional<int> PlayProcess::wait(double seconds)
{
    if (code_)
        return code_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        // Output is drained while waiting, because a child blocked on a full pipe would never
        // exit.
        while (next(0.05)) {
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // A child ended by SIGKILL (9) gives 137.
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return code_;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::string PlayProcess::errors()
{
    char chunk[4096];
    ssize_t got;
    // The descriptor is non-blocking, so this stops when nothing is waiting as well as at the end.
    while ((got = ::read(err_, chunk, sizeof chunk)) > 0)
        errors_.append(chunk, static_cast<size_t>(got));
    return errors_;
}

}  // namespace telvane::test
