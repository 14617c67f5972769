// One movie on one AirPlay 1 receiver: the control and event connections, /play, commands,
// polling, end detection and /stop, with the movie served from its own media server.
//
//   auto session = VideoSession::start({"Living Room", "AA:BB:..", {"10.0.0.5", 7000}}, movie, 754.2, {});
//   session->pause();
//   Subscription end = session->observeEnd([](const ExternalPlayback::End& end) { ... });
//
// Main thread only. The network work runs on the session's worker thread (and the event
// connection's reader); what it learns is delivered on Scheduler::main().
#pragma once

#include "airplay/playback/EndObservers.h"
#include "airplay/playback/ExternalPlayback.h"
#include "airplay/playback/Passwords.h"
#include "airplay/playback/SessionClock.h"
#include "airplay/wire/Socket.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace telvane::airplay {

class ControlChannel;

struct Receiver {
    std::string name;
    std::string id;  // the device id (credential key); the address when unknown
    Endpoint endpoint;
};

class VideoSession : public ExternalPlayback, public std::enable_shared_from_this<VideoSession> {
public:
    // Seconds. Tests shorten them; the defaults are what receivers need.
    struct Timing {
        double connect = 10;
        double firstRequest = 25;  // a sleeping Apple TV takes ~20 s to answer
        double request = 10;
        double stop = 15;
        double poll = 1;
        double startLimit = 30;     // from the first /play to a loaded movie, or the start fails
        double playRetry = 1;       // between /play attempts after a 500
        double serveAfterEnd = 10;  // receivers fetch a HEAD or two after /stop
    };
    struct Options {
        Timing timing;
        std::shared_ptr<PasswordPrompt> prompt;  // none: a 401 fails the session
        std::shared_ptr<PasswordStore> store;    // none: passwords are not remembered
        // Told (on the main thread) the /play status when the receiver refuses the movie.
        std::function<void(int status)> onRefused;
        // Runs on the worker after /server-info, before /reverse and /play: the legacy
        // pair-verify of a paired receiver. Gives none to go on, or the End to finish with.
        std::function<std::optional<End>(ControlChannel& control)> verify;
        // What polls, the start limit and the /play retries count time by; none: the steady clock.
        std::shared_ptr<SessionClock> clock;
    };

    static std::shared_ptr<VideoSession> start(Receiver receiver, const std::filesystem::path& file, double position,
        Options options);
    ~VideoSession() override;

    State state() const override;
    double currentTime() const override;
    double duration() const override;
    void play() override;
    void pause() override;
    void seek(double seconds, std::function<void(bool finished)> completion = {}) override;
    void stop() override;
    [[nodiscard]] Subscription observe(std::function<void()> observer) override;
    [[nodiscard]] Subscription observeEnd(std::function<void(const End&)> observer) override;

    // Whether the receiver reports that it plays (not paused, not loading).
    bool isPlaying() const { return state_ == State::playing; }
    const std::optional<End>& end() const { return end_; }
    const Receiver& receiver() const { return receiver_; }

    // For a program about to quit: sessions that ended stop serving their movie now instead of
    // after Timing::serveAfterEnd. Thread-safe; there is no way back.
    static void endServing();
    // Blocks until every peer thread of this process (the sessions' workers, AirPlay 2's too)
    // has finished, at most `seconds`. For a program about to exit, and tests. True when none is left.
    static bool waitForWorkers(double seconds);

    struct Core;  // shared with the worker thread

private:
    VideoSession(Receiver receiver);
    // Main thread: what the worker reports.
    struct Report;
    void apply(const Report& report);
    void finish(End end);
    void askPassword(bool refused);
    void sendCommand(int kind, double value);

    Receiver receiver_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<PasswordPrompt> prompt_;
    std::function<void(int)> onRefused_;

    State state_ = State::starting;
    double position_ = 0;
    double duration_ = 0;
    double reportedAt_ = 0;  // Scheduler::main().now() of position_
    std::uint64_t commandsSent_ = 0;
    std::uint64_t seeksSent_ = 0;
    std::map<std::uint64_t, std::function<void(bool)>> seekCompletions_;
    bool stopping_ = false;
    std::optional<End> end_;
    ObserverList observers_;
    EndObservers endObservers_;
};

// The duration of an MP4 file from its movie header, seconds; none when it has none.
std::optional<double> mp4Duration(const std::filesystem::path& file);

}  // namespace telvane::airplay
