// The main thread's run loop as an interface, with a plain event loop for the headless
// commands and a virtual-time scheduler for tests.
//
//   EventLoop loop; Scheduler::setMain(&loop);
//   loop.post([] { ... }); loop.postAfter(0.5, [] { ... }); loop.run();
//
// post and postAfter may be called from any thread; the functions run on the scheduler's
// thread, posts in the order they were made, timers in the order of their due times.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace telvane {

class Scheduler;

// A thread-safe address of a scheduler that may go away: posts after that are dropped.
// Worker threads hold this instead of the scheduler itself.
class Mailbox {
public:
    explicit Mailbox(Scheduler* target) : target_(target) {}
    void post(std::function<void()> fn);
    void close();

private:
    std::mutex lock_;
    Scheduler* target_;
};

class Scheduler {
public:
    Scheduler();
    virtual ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    virtual void post(std::function<void()> fn) = 0;
    virtual void postAfter(double seconds, std::function<void()> fn) = 0;
    // Seconds on a continuous clock (virtual in tests).
    virtual double now() const = 0;
    // True on the thread that runs this scheduler's functions.
    virtual bool isCurrentThread() const = 0;

    const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }

    // The scheduler of the main thread, on which sessions, tasks and views live.
    static Scheduler& main();
    static bool hasMain();
    static void setMain(Scheduler* scheduler);

protected:
    // Derived destructors call this first, so that no worker posts into a half-destroyed object.
    void closeMailbox() { mailbox_->close(); }

private:
    std::shared_ptr<Mailbox> mailbox_;
};

// Asserts (in debug builds) that the caller is on the main thread.
void assertMainThread();

// Posts and timers kept under one lock; the base of both schedulers below.
class QueueScheduler : public Scheduler {
public:
    void post(std::function<void()> fn) override;
    void postAfter(double seconds, std::function<void()> fn) override;

protected:
    struct TimerKey {
        double due;
        std::uint64_t sequence;
        bool operator<(const TimerKey& other) const
        {
            return due != other.due ? due < other.due : sequence < other.sequence;
        }
    };
    // Takes the next function that may run at `time`: a post first, else the earliest due timer.
    std::function<void()> takeNext(double time);
    // Drops every post and timer that has not run, outside the lock and while the scheduler is
    // still whole: dropping one may free a task, whose clean-up may post again.
    void discardPending();
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> posts_;
    std::map<TimerKey, std::function<void()>> timers_;
    std::uint64_t sequence_ = 0;
};

// The headless commands' main loop on a steady clock.
class EventLoop final : public QueueScheduler {
public:
    EventLoop();
    ~EventLoop() override;
    double now() const override;
    bool isCurrentThread() const override;
    // Runs posts and timers on the calling thread until quit() is called.
    void run();
    // Thread-safe; run() returns once the current function has finished.
    void quit();

private:
    std::atomic<std::thread::id> thread_;
    bool quit_ = false;
};

// Virtual time for tests: the clock moves only in advance(). Timers due at or before the
// new time run in order of due time, with the clock set to each timer's due time.
class ManualScheduler final : public QueueScheduler {
public:
    ManualScheduler();
    ~ManualScheduler() override;
    double now() const override;
    bool isCurrentThread() const override;

    // Runs every post and every timer that is due now, until none is left. Returns how many ran.
    int runUntilIdle();
    // Moves the clock forward by `seconds`, running what becomes due on the way.
    void advance(double seconds);
    // Runs what is ready and waits (in real time, at most `timeout` seconds) for posts from
    // other threads until `done` answers true. For work on real worker threads.
    bool runUntil(const std::function<bool()>& done, double timeout = 20);

private:
    std::atomic<double> now_{0};
    std::thread::id thread_;
};

}  // namespace telvane
