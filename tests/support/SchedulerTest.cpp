// Ordering of posts and timers, on virtual time and on the real event loop.
#include "common/TestSupport.h"

#include <thread>

namespace telvane {
namespace {

// Checks the order in which posted work runs, first on ManualScheduler, whose clock moves only
// when a test advances it, then on EventLoop in real time. Posts run in the order they were made,
// timers by due time and, when those are equal, by order of posting. Posts may come from other
// threads, and a Mailbox may outlive its scheduler.
TEST(ManualScheduler, RunsPostsInOrderAndTimersByDueTime)
{
    ManualScheduler scheduler;
    std::vector<std::string> order;
    scheduler.postAfter(2, [&] { order.push_back("t2"); });
    scheduler.postAfter(1, [&] { order.push_back("t1a"); });
    scheduler.postAfter(1, [&] { order.push_back("t1b"); });
    scheduler.post([&] { order.push_back("p1"); });
    scheduler.post([&] { order.push_back("p2"); });

    scheduler.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"p1", "p2"}));

    scheduler.advance(0.999);
    EXPECT_EQ(order.size(), 2u) << "nothing is due before one second";
    // The clock now stands at exactly one second, and a timer due at that very moment has to run.
    scheduler.advance(0.001);
    EXPECT_EQ(order, (std::vector<std::string>{"p1", "p2", "t1a", "t1b"}));
    scheduler.advance(5);
    EXPECT_EQ(order.back(), "t2");
    EXPECT_DOUBLE_EQ(scheduler.now(), 6);
}

TEST(ManualScheduler, TimersSeeTheirOwnDueTimeAndPostsMadeByTimersRunBeforeLaterTimers)
{
    ManualScheduler scheduler;
    std::vector<std::pair<std::string, double>> seen;
    scheduler.postAfter(1, [&] {
        seen.emplace_back("t1", scheduler.now());
        scheduler.post([&] { seen.emplace_back("post", scheduler.now()); });
        scheduler.postAfter(0.5, [&] { seen.emplace_back("t1.5", scheduler.now()); });
    });
    scheduler.postAfter(3, [&] { seen.emplace_back("t3", scheduler.now()); });
    // One big step still stops at every due time. The timer set at 1 for half a second later falls
    // due at 1.5, inside the same step, and so runs before the one at 3.
    scheduler.advance(10);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], (std::pair<std::string, double>{"t1", 1}));
    EXPECT_EQ(seen[1], (std::pair<std::string, double>{"post", 1}));
    EXPECT_EQ(seen[2], (std::pair<std::string, double>{"t1.5", 1.5}));
    EXPECT_EQ(seen[3], (std::pair<std::string, double>{"t3", 3}));
}

TEST(ManualScheduler, RunUntilWaitsForPostsFromOtherThreads)
{
    ManualScheduler scheduler;
    bool arrived = false;
    // A plain bool is enough: the worker only posts, and the assignment runs on this thread inside
    // runUntil.
    std::thread worker([&] { scheduler.post([&] { arrived = true; }); });
    EXPECT_TRUE(scheduler.runUntil([&] { return arrived; }));
    worker.join();
}

TEST(Mailbox, DropsPostsOnceItsSchedulerIsGone)
{
    std::shared_ptr<Mailbox> mailbox;
    int ran = 0;
    {
        ManualScheduler scheduler;
        mailbox = scheduler.mailbox();
        mailbox->post([&] { ++ran; });
        scheduler.runUntilIdle();
    }
    // The test's shared pointer keeps the mailbox alive, but its scheduler is gone, so ran stays
    // at 1.
    mailbox->post([&] { ++ran; });
    EXPECT_EQ(ran, 1);
}

TEST(EventLoop, RunsPostsFromOtherThreadsAndTimersUntilQuit)
{
    EventLoop loop;
    std::vector<int> order;
    // The timer ends the loop, so the worker's post has twenty milliseconds to get in first.
    loop.postAfter(0.02, [&] {
        order.push_back(2);
        loop.quit();
    });
    std::thread worker([&] { loop.post([&] { order.push_back(1); }); });
    loop.run();
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace telvane
