// A session clock for tests that moves only when told: a worker waiting on it wakes within a
// few milliseconds of an advance that reaches its deadline.
//
//   auto clock = std::make_shared<test::VirtualClock>();
//   options.timing.clock = clock;
//   clock->advance(31);  // past the start limit, at once
#pragma once

#include "airplay/playback/SessionClock.h"

#include <atomic>
#include <chrono>

namespace telvane::test {

class VirtualClock final : public airplay::SessionClock {
public:
    double now() const override { return now_.load(); }
    bool waitUntil(std::unique_lock<std::mutex>& guard, std::condition_variable& wake, double deadline,
        const std::function<bool()>& done) override
    {
        // An advance does not know the worker's lock, so the worker looks again every 2 ms.
        while (!done() && now() < deadline)
            wake.wait_for(guard, std::chrono::milliseconds(2));
        return done();
    }
    void advance(double seconds)
    {
        double current = now_.load();
        while (!now_.compare_exchange_weak(current, current + seconds)) {
        }
    }

private:
    std::atomic<double> now_{1000};
};

}  // namespace telvane::test
