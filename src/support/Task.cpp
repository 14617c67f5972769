// The parts of the task model that need no template: spawning, sleeping, worker threads.
#include "support/Task.h"

#include "support/Diagnostics.h"

#include <openssl/crypto.h>

namespace telvane {

namespace detail {

Detached runDetached(Task<void> task, std::shared_ptr<TaskHandle::State> state)
{
    try {
        co_await std::move(task);
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
        logger().error(std::string("task failed: ") + error.what());
    } catch (...) {
        logger().error("task failed: unknown error");
    }
    state->done = true;
}

void startWorker(std::function<void()> work, std::function<void()> deliver)
{
    std::thread([work = std::move(work), deliver = std::move(deliver)] {
        work();
        // OpenSSL keeps per-thread state (digests use it); free it before the result goes out.
        OPENSSL_thread_stop();
        deliver();
    }).detach();
}

}  // namespace detail

TaskHandle spawn(Task<void> task)
{
    auto state = std::make_shared<TaskHandle::State>();
    // Held by the post, so a post that never runs still frees the unstarted frame.
    auto pending = std::make_shared<Task<void>>(std::move(task));
    Scheduler::main().post([pending, state]() mutable { detail::runDetached(std::move(*pending), state); });
    return TaskHandle(state);
}

struct sleepFor::State {
    std::atomic<bool> fired{false};
    bool cancelled = false;
    std::coroutine_handle<> handle;
    std::coroutine_handle<> root;
    std::optional<std::stop_callback<std::function<void()>>> onStop;
};

// Held by the timer alone: when the timer is dropped without having fired (its scheduler went
// away), the sleeping task will never resume, so its frames are destroyed here.
struct sleepFor::Alarm {
    std::shared_ptr<State> state;
    explicit Alarm(std::shared_ptr<State> held) : state(std::move(held)) {}
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;
    ~Alarm()
    {
        if (!state->fired.exchange(true) && state->root)
            state->root.destroy();
    }
};

bool sleepFor::suspend(std::coroutine_handle<> h, std::stop_token token, std::coroutine_handle<> root)
{
    if (token.stop_requested()) {
        cancelledBefore_ = true;
        return false;
    }
    state_ = std::make_shared<State>();
    state_->handle = h;
    state_->root = root;
    Scheduler& scheduler = Scheduler::main();
    scheduler.postAfter(seconds_, [alarm = std::make_shared<Alarm>(state_)] {
        if (!alarm->state->fired.exchange(true))
            alarm->state->handle.resume();
    });
    if (token.stop_possible()) {
        std::weak_ptr<State> weak = state_;
        std::shared_ptr<Mailbox> mailbox = scheduler.mailbox();
        // Runs on the cancelling thread: only hand the wake-up to the main thread.
        state_->onStop.emplace(token, std::function<void()>([weak, mailbox] {
            mailbox->post([weak] {
                auto state = weak.lock();
                if (state && !state->fired.exchange(true)) {
                    state->cancelled = true;
                    state->handle.resume();
                }
            });
        }));
    }
    return true;
}

void sleepFor::await_resume()
{
    if (cancelledBefore_)
        throw CancellationError();
    if (state_) {
        state_->onStop.reset();
        if (state_->cancelled)
            throw CancellationError();
    }
}

}  // namespace telvane
