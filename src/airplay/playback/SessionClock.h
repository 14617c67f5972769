// The clock a session's worker thread keeps its times by: the poll interval, the start limit,
// the pauses between /play attempts and the keep-alive. Network deadlines stay on the real
// clock. Tests give a virtual one, so limits and counts run without waiting real seconds.
//
//   std::unique_lock guard(lock);
//   clock->waitUntil(guard, wake, clock->now() + 1, [&] { return stopRequested; });
//
// Thread-safe.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace telvane::airplay {

class SessionClock {
public:
    virtual ~SessionClock() = default;
    // Seconds on a continuous clock.
    virtual double now() const = 0;
    // Waits on `wake` (its mutex held by `guard`) until `done` answers true or the clock reaches
    // `deadline`. Returns done().
    virtual bool waitUntil(std::unique_lock<std::mutex>& guard, std::condition_variable& wake, double deadline,
        const std::function<bool()>& done) = 0;

    // The steady clock of the process.
    static std::shared_ptr<SessionClock> steady();
};

}  // namespace telvane::airplay
