// The state a video session shares with its worker thread, and the worker's helpers. Private to
// the session's two source files.
//
// Core's fields under `lock` are shared; the rest belong to the worker thread.
#pragma once

#include "airplay/wire/ControlChannel.h"
#include "airplay/playback/VideoSession.h"
#include "support/Diagnostics.h"
#include "support/Scheduler.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace telvane::airplay {

namespace detail {

// Every worker of the process, for endServing.
extern std::mutex workersLock;
extern std::condition_variable lingerWake;
extern bool lingerEnded;

std::string logSeconds(double value);

}  // namespace detail

struct VideoSession::Report {
    State state = State::starting;
    double position = 0;
    double duration = 0;
    std::uint64_t commandsDone = 0;
    std::uint64_t seekDone = 0;
};

struct VideoSession::Core : std::enable_shared_from_this<Core> {
    enum CommandKind { rate = 0, scrub = 1 };
    struct Command {
        int kind;
        double value;
        std::uint64_t id;
        std::uint64_t seek;
    };

    Receiver receiver;
    std::filesystem::path file;
    double startPosition = 0;
    Timing timing;
    std::shared_ptr<SessionClock> clock;
    std::shared_ptr<PasswordStore> store;
    std::function<std::optional<End>(ControlChannel&)> verify;
    std::shared_ptr<Mailbox> mailbox;
    std::weak_ptr<VideoSession> owner;

    // -- guarded by lock
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Command> commands;
    bool stopRequested = false;
    bool pollNow = false;
    std::optional<std::optional<std::string>> passwordAnswer;

    // -- worker thread only
    bool triedStore = false;
    bool lastFromStore = false;
    std::optional<std::string> unsaved;  // a password from the prompt, saved once it works
    bool typedRefused = false;           // the receiver refused a password the person gave

    void run();
    void post(std::function<void(VideoSession&)> fn)
    {
        mailbox->post([weak = owner, fn = std::move(fn)] {
            if (auto session = weak.lock())
                fn(*session);
        });
    }
    void end(End::Reason reason, std::string message, double position, End::Remedy remedy = End::Remedy::none)
    {
        logger().notice("airplay: session on " + receiver.name + " ended (" + reasonText(reason) + ") at "
            + detail::logSeconds(position) + " s" + (message.empty() ? "" : ": " + message));
        End ending{reason, std::move(message), position, remedy};
        post([ending](VideoSession& session) { session.finish(ending); });
    }
    void end(const End& ending) { end(ending.reason, ending.message, ending.position, ending.remedy); }
    static const char* reasonText(End::Reason reason)
    {
        switch (reason) {
        case End::Reason::finished: return "finished";
        case End::Reason::stoppedByReceiver: return "stopped on the receiver";
        case End::Reason::error: return "error";
        case End::Reason::connectionLost: return "connection lost";
        case End::Reason::takenOver: return "taken over";
        case End::Reason::stopped: return "stopped";
        }
        return "?";
    }
    bool stopWanted()
    {
        std::lock_guard guard(lock);
        return stopRequested;
    }
    std::optional<std::string> passwordFor(bool refused);
    void saveAcceptedPassword(const ControlChannel& control)
    {
        if (unsaved && control.acceptedPassword() == unsaved) {
            if (store)
                store->save(receiver.id, receiver.name, *unsaved);
            unsaved.reset();
        }
    }
};

}  // namespace telvane::airplay
