// Peer threads: nobody joins them, the process waits for them once, and what a thread holds is
// let go before it counts as finished.
#include "support/Threads.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace telvane {
namespace {

TEST(PeerThreads, RunDetachedAndAreWaitedForOnce)
{
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    std::weak_ptr<Gate> held = gate;
    startPeerThread([gate] {
        std::unique_lock guard(gate->lock);
        gate->changed.wait(guard, [&] { return gate->open; });
    });
    EXPECT_FALSE(waitForPeerThreads(0));  // still running, and nothing waited for it to start
    {
        std::lock_guard guard(gate->lock);
        gate->open = true;
    }
    gate->changed.notify_all();
    gate.reset();
    ASSERT_TRUE(waitForPeerThreads(20));
    EXPECT_TRUE(held.expired()) << "the thread's captures outlived it";
}

}  // namespace
}  // namespace telvane
