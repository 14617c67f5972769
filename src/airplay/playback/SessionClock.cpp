// The steady session clock.
#include "airplay/playback/SessionClock.h"

#include <chrono>

namespace telvane::airplay {

namespace {

// Counts seconds as a double on std::chrono::steady_clock, so changes to the wall clock neither
// shorten nor stretch a wait. A deadline is a value of now() plus a span; waitUntil turns it back
// into a time point of that same clock. Callers of steady() share one instance.
class SteadyClock final : public SessionClock {
public:
    double now() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    bool waitUntil(std::unique_lock<std::mutex>& guard, std::condition_variable& wake, double deadline,
        const std::function<bool()>& done) override
    {
        using Clock = std::chrono::steady_clock;
        auto since = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(deadline));
        auto until = Clock::time_point(since);
        return wake.wait_until(guard, until, done);
    }
};

}  // namespace

std::shared_ptr<SessionClock> SessionClock::steady()
{
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace telvane::airplay
