// Schedulers: the headless event loop and the virtual-time scheduler of the tests.
#include "support/Scheduler.h"

#include <cassert>
#include <chrono>

namespace telvane {

namespace {
// Queues functions from any thread and runs them one at a time on the thread that drives the
// scheduler. Posts and timers share one lock, and both schedulers draw from them through takeNext,
// releasing the lock while a function runs so that it can post again. The event loop sleeps on the
// condition variable until work is due; the manual one moves its own clock. On destruction the
// mailbox closes before the queues are emptied.
std::atomic<Scheduler*> mainScheduler{nullptr};
}

void Mailbox::post(std::function<void()> fn)
{
    // Held through the target's post, so close() waits for a post under way and the scheduler
    // cannot be torn down beneath it.
    std::lock_guard guard(lock_);
    if (target_)
        target_->post(std::move(fn));
}

void Mailbox::close()
{
    std::lock_guard guard(lock_);
    target_ = nullptr;
}

Scheduler::Scheduler() : mailbox_(std::make_shared<Mailbox>(this)) {}

Scheduler::~Scheduler()
{
    mailbox_->close();
    Scheduler* self = this;
    // Clears the global only if it still points here; a scheduler set as main since then stays.
    mainScheduler.compare_exchange_strong(self, nullptr);
}

Scheduler& Scheduler::main()
{
    Scheduler* scheduler = mainScheduler.load();
    assert(scheduler && "no main scheduler set");
    return *scheduler;
}

bool Scheduler::hasMain() { return mainScheduler.load() != nullptr; }

void Scheduler::setMain(Scheduler* scheduler) { mainScheduler.store(scheduler); }

void assertMainThread()
{
    assert(Scheduler::hasMain() && Scheduler::main().isCurrentThread() && "main-thread state touched off the main thread");
}

void QueueScheduler::post(std::function<void()> fn)
{
    {
        std::lock_guard guard(lock_);
        posts_.push_back(std::move(fn));
    }
    wake_.notify_all();
}

void QueueScheduler::postAfter(double seconds, std::function<void()> fn)
{
    {
        std::lock_guard guard(lock_);
        // A negative delay counts as zero. The sequence number keeps keys unique, so two timers
        // both due at 5.0 are both kept and run in the order they were added.
        double due = now() + (seconds > 0 ? seconds : 0);
        timers_.emplace(TimerKey{due, sequence_++}, std::move(fn));
    }
    wake_.notify_all();
}

// The caller must hold lock_. An overdue timer still waits until the posts have run out. An empty
// function means nothing is ready.
std::function<void()> QueueScheduler::takeNext(double time)
{
    if (!posts_.empty()) {
        auto fn = std::move(posts_.front());
        posts_.pop_front();
        return fn;
    }
    if (!timers_.empty() && timers_.begin()->first.due <= time) {
        auto fn = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        return fn;
    }
    return {};
}

void QueueScheduler::discardPending()
{
    // The swapped-out functions are destroyed at the end of each pass, after the lock is released,
    // since their destructors may post and take it. The loop repeats until such posts stop coming.
    for (;;) {
        std::deque<std::function<void()>> posts;
        std::map<TimerKey, std::function<void()>> timers;
        {
            std::lock_guard guard(lock_);
            if (posts_.empty() && timers_.empty())
                return;
            posts.swap(posts_);
            timers.swap(timers_);
        }
    }
}

// -- EventLoop

EventLoop::EventLoop() : thread_(std::this_thread::get_id()) {}

EventLoop::~EventLoop()
{
    closeMailbox();
    discardPending();
}

double EventLoop::now() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool EventLoop::isCurrentThread() const { return thread_.load() == std::this_thread::get_id(); }

void EventLoop::run()
{
    // The thread that calls run becomes the scheduler's thread, even if another one constructed
    // the loop.
    thread_ = std::this_thread::get_id();
    std::unique_lock guard(lock_);
    quit_ = false;
    while (!quit_) {
        if (auto fn = takeNext(now())) {
            guard.unlock();
            fn();
            // Destroys the captures while the lock is still free; a destructor that posts would
            // otherwise deadlock.
            fn = nullptr;
            guard.lock();
            continue;
        }
        if (timers_.empty()) {
            wake_.wait(guard);
        } else {
            // The timer may have come due since takeNext looked, hence the floor of zero. An early
            // wake-up is harmless, as the loop checks the queues again.
            double wait = timers_.begin()->first.due - now();
            wake_.wait_for(guard, std::chrono::duration<double>(wait > 0 ? wait : 0));
        }
    }
}

void EventLoop::quit()
{
    {
        std::lock_guard guard(lock_);
        quit_ = true;
    }
    wake_.notify_all();
}

// -- ManualScheduler

ManualScheduler::ManualScheduler() : thread_(std::this_thread::get_id()) {}

ManualScheduler::~ManualScheduler()
{
    closeMailbox();
    discardPending();
}

double ManualScheduler::now() const { return now_.load(); }

bool ManualScheduler::isCurrentThread() const { return thread_ == std::this_thread::get_id(); }

int ManualScheduler::runUntilIdle()
{
    int count = 0;
    std::unique_lock guard(lock_);
    // Work added by a running function is picked up in the same call, so a function that always
    // reposts itself would keep this from returning.
    while (auto fn = takeNext(now_.load())) {
        guard.unlock();
        fn();
        fn = nullptr;
        ++count;
        guard.lock();
    }
    return count;
}

void ManualScheduler::advance(double seconds)
{
    const double target = now_.load() + seconds;
    runUntilIdle();
    // Steps from timer to timer so that each sees its own due time. From 0, advance(10) with a
    // timer at 3 that adds another 4 seconds later runs them at 3 and 7, then sets the clock to
    // 10.
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (timers_.empty() || timers_.begin()->first.due > target)
                break;
            double due = timers_.begin()->first.due;
            if (due > now_.load())
                now_.store(due);
        }
        runUntilIdle();
    }
    now_.store(target);
    runUntilIdle();
}

bool ManualScheduler::runUntil(const std::function<bool()>& done, double timeout)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(timeout));
    for (;;) {
        runUntilIdle();
        if (done())
            return true;
        if (steady_clock::now() >= deadline)
            return false;
        // Woken by a post, or a few milliseconds later to look at `done` again: it may turn
        // true through work on another thread that posts nothing.
        std::unique_lock guard(lock_);
        // Checked under the lock, so a post made since runUntilIdle returned is noticed here
        // instead of its wake-up being missed.
        if (posts_.empty())
            wake_.wait_until(guard, std::min(deadline, steady_clock::now() + milliseconds(5)));
    }
}

}  // namespace telvane
