// Reading the controls of `telvane play` from standard input.
#include "app/commands/PlayControls.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace telvane::app {

namespace {

// Turns standard input into playback commands. A reader thread waits on input and on a wake pipe,
// parses keys from a terminal or lines from anything else, and posts each command through the
// mailbox into queue_, which take() empties. The queue has no lock, so the posted pushes and
// take() must run on the same thread. Destruction wakes and joins the reader before it restores
// the terminal and closes the pipe.
constexpr double arrowStep = 10;

std::string_view trimmed(std::string_view text)
{
    // The cast matters: isspace is undefined for a negative char, which a UTF-8 byte can be.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<PlayControls::Command> PlayControls::parseLine(std::string_view line)
{
    using Kind = Command::Kind;
    line = trimmed(line);
    if (line.empty())
        return std::nullopt;
    if (line == "play")
        return Command{Kind::play};
    if (line == "pause")
        return Command{Kind::pause};
    if (line == "stop")
        return Command{Kind::stop};
    if (line.starts_with("seek ")) {
        // "seek 12.5" leaves "12.5" and gives 12.5; "seek -3" gives 0. "seek 5x" stops before the
        // x, and "seek nan" parses but is not finite, so both end as unknown.
        std::string_view number = trimmed(line.substr(5));
        double seconds = 0;
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
        // Before the start is the start, as the timeline clamps it.
        if (error == std::errc() && end == number.data() + number.size() && std::isfinite(seconds))
            return Command{Kind::seek, std::max(0.0, seconds)};
    }
    return Command{Kind::unknown, 0, std::string(line)};
}

std::vector<PlayControls::Command> PlayControls::Lines::feed(std::string_view chunk)
{
    std::vector<Command> commands;
    while (!chunk.empty()) {
        std::size_t newline = chunk.find('\n');
        // Without a newline the length is npos, which takes the whole rest of the chunk.
        std::string_view piece = chunk.substr(0, newline);
        bool ends = newline != std::string_view::npos;
        chunk.remove_prefix(ends ? newline + 1 : chunk.size());
        // With 4000 bytes held and a piece of 200, 4200 exceeds 4096: dropped_ starts at 4000 and
        // the next step makes it 4200. A line of exactly 4096 bytes is still kept.
        if (!dropped_ && line_.size() + piece.size() > maxLine) {
            dropped_ = line_.size();
            line_.clear();
        }
        if (dropped_)
            *dropped_ += piece.size();
        else
            line_.append(piece);
        // An unfinished line stays in line_, or in the dropped_ count, until a later chunk ends
        // it.
        if (!ends)
            break;
        if (dropped_) {
            // The count leaves out the newline. Resetting dropped_ lets the next line be read
            // normally.
            commands.push_back({Command::Kind::tooLong, static_cast<double>(*dropped_)});
            dropped_.reset();
        } else if (auto command = parseLine(line_)) {
            commands.push_back(*command);
        }
        line_.clear();
    }
    return commands;
}

std::vector<PlayControls::Command> PlayControls::parseKeys(std::string& pending)
{
    using Kind = Command::Kind;
    std::vector<Command> commands;
    size_t at = 0;
    while (at < pending.size()) {
        char key = pending[at];
        if (key == '\x1b') {
            // An arrow key is three bytes that may arrive in separate reads: ESC and "[" stay in
            // pending, and a later "C" completes the skip of +10.
            if (pending.size() - at < 3)
                break;  // the rest of the sequence is still to come
            if (pending[at + 1] == '[' && pending[at + 2] == 'C')
                commands.push_back({Kind::skip, arrowStep});
            else if (pending[at + 1] == '[' && pending[at + 2] == 'D')
                commands.push_back({Kind::skip, -arrowStep});
            at += 3;
            continue;
        }
        if (key == ' ')
            commands.push_back({Kind::toggle});
        else if (key == 'q' || key == 'Q')
            commands.push_back({Kind::stop});
        ++at;
    }
    // Only consumed bytes go; an unfinished sequence stays for the next call.
    pending.erase(0, at);
    return commands;
}

std::unique_ptr<PlayControls> PlayControls::start(std::shared_ptr<Mailbox> mailbox)
{
    // The constructor is private, so make_unique cannot be used here.
    std::unique_ptr<PlayControls> controls(new PlayControls());
    if (::pipe2(controls->wake_, O_CLOEXEC) != 0)
        return controls;  // no controls, the movie still plays
    controls->terminal_ = ::isatty(STDIN_FILENO) == 1;
    if (controls->terminal_) {
        termios settings{};
        if (::tcgetattr(STDIN_FILENO, &settings) == 0) {
            // Kept before the change, since the destructor restores exactly these settings.
            controls->saved_ = settings;
            // Keys one at a time, unechoed; Ctrl-C still interrupts.
            settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            // A read returns as soon as one byte is there, with no timer.
            settings.c_cc[VMIN] = 1;
            settings.c_cc[VTIME] = 0;
            ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
        }
    }
    // The raw pointer stays valid because the destructor joins this thread before the members go.
    controls->reader_ = std::thread([raw = controls.get(), mailbox] { raw->read(mailbox); });
    return controls;
}

PlayControls::~PlayControls()
{
    // The byte ends the reader's endless poll; without it the join below would hang while no input
    // comes.
    if (wake_[1] >= 0) {
        char byte = 0;
        [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
    }
    if (reader_.joinable())
        reader_.join();
    if (saved_)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &*saved_);
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

// On the reader thread: hands each command to the main thread's queue.
void PlayControls::read(std::shared_ptr<Mailbox> mailbox)
{
    std::string buffer;
    Lines lines;
    // A posted push may run after this object is gone; the weak pointer then finds no queue and
    // the command is dropped.
    std::weak_ptr<std::deque<Command>> queue = queue_;
    auto deliver = [&](Command command) {
        mailbox->post([queue, command] {
            if (auto held = queue.lock())
                held->push_back(command);
        });
    };
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before standard input, so that waiting input cannot delay the shutdown.
        if (fds[1].revents)
            return;
        char chunk[256];
        ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;  // the end of input changes nothing: the movie plays on
        if (terminal_) {
            buffer.append(chunk, static_cast<size_t>(got));
            for (auto& command : parseKeys(buffer))
                deliver(command);
            continue;
        }
        for (auto& command : lines.feed(std::string_view(chunk, static_cast<size_t>(got))))
            deliver(command);
    }
}

std::vector<PlayControls::Command> PlayControls::take()
{
    std::vector<Command> taken(queue_->begin(), queue_->end());
    queue_->clear();
    return taken;
}

}  // namespace telvane::app
