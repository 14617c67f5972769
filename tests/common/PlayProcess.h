// `telvane play ... --json` as a child process for tests: its status lines read as JSON, its
// standard input written a command at a time, and its exit.
//
//   test::PlayProcess play({movie.string(), "--to", tv.hostPort(), "--json"});
//   ASSERT_TRUE(play.waitForState("playing", 60));
//   play.send("stop");
//   EXPECT_EQ(play.wait(20), 0);
//
// Used from one thread. The child is killed when the object goes while it still runs.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace telvane::test {

class PlayProcess {
public:
    // Runs `telvane play args...` with `environment` added to this process's environment.
    explicit PlayProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});
    ~PlayProcess();
    PlayProcess(const PlayProcess&) = delete;
    PlayProcess& operator=(const PlayProcess&) = delete;

    // The next status line, none when none came within `seconds` or the output ended.
    std::optional<nlohmann::json> next(double seconds);
    // Reads lines until one has `state` (and passes `also`); that line, or none.
    std::optional<nlohmann::json> waitForState(const std::string& state, double seconds,
        const std::function<bool(const nlohmann::json&)>& also = {});
    void send(const std::string& line);
    void signal(int number);
    // The exit code (128 + the signal for a child a signal ended), none when it still runs
    // after `seconds`.
    std::optional<int> wait(double seconds);
    // Everything it wrote on standard error so far (read once it ended).
    std::string errors();
    // Every status line read so far.
    const std::vector<nlohmann::json>& lines() const { return lines_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string buffer_;
    std::string errors_;
    std::vector<nlohmann::json> lines_;
    std::optional<int> code_;
};

}  // namespace telvane::test
