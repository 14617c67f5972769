// What `telvane play` is told while it plays: keys on a terminal (Space, ← and →, q), or one
// command a line on any other standard input ("play", "pause", "seek SECONDS", "stop").
//
//   auto controls = PlayControls::start(Scheduler::main().mailbox());
//   for (const auto& command : controls->take()) act(command);
//
// take() on the main thread; standard input is read on a thread of the object's own, which
// ends (and the terminal gets its settings back) when the object goes.
#pragma once

#include "support/Scheduler.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>
#include <thread>
#include <vector>

namespace telvane::app {

class PlayControls {
public:
    struct Command {
        // tooLong: a line over maxLine bytes, dropped; `seconds` holds its length in bytes.
        enum class Kind { play, pause, toggle, seek, skip, stop, unknown, tooLong };
        Kind kind = Kind::unknown;
        double seconds = 0;  // seek: the target; skip: how far (negative: back)
        std::string text;    // what was read, for an unknown command
        bool operator==(const Command&) const = default;
    };

    // A line of standard input that is no terminal; none for an empty line.
    static std::optional<Command> parseLine(std::string_view line);

    // The longest line taken as a command; a longer one is dropped whole (it is no command).
    static constexpr std::size_t maxLine = 4096;
    // Cuts lines out of what standard input gives, in any pieces. Each byte is looked at once,
    // and at most maxLine bytes of an unfinished line are kept.
    class Lines {
    public:
        std::vector<Command> feed(std::string_view chunk);
        std::size_t pending() const { return line_.size(); }

    private:
        std::string line_;
        std::optional<std::size_t> dropped_;  // bytes of an overlong line dropped so far
    };
    // The keys read so far on a terminal; `pending` keeps an unfinished escape sequence.
    static std::vector<Command> parseKeys(std::string& pending);

    static std::unique_ptr<PlayControls> start(std::shared_ptr<Mailbox> mailbox);
    ~PlayControls();
    PlayControls(const PlayControls&) = delete;
    PlayControls& operator=(const PlayControls&) = delete;

    // The commands that came since the last call, in order.
    std::vector<Command> take();

private:
    PlayControls() = default;
    void read(std::shared_ptr<Mailbox> mailbox);

    bool terminal_ = false;
    std::optional<termios> saved_;
    int wake_[2] = {-1, -1};
    std::thread reader_;
    std::shared_ptr<std::deque<Command>> queue_ = std::make_shared<std::deque<Command>>();
};

}  // namespace telvane::app
