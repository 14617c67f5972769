// Coroutine tasks that run on the main scheduler between their waits.
//
//   Task<int> answer()
//   {
//       co_await sleepFor(1);
//       auto work = [] { return 42; };
//       co_return co_await background(work);
//   }
//   TaskHandle handle = spawn(answer());  // starts on the next turn of the main loop
//   handle.cancel();                      // cooperative: sleeps and background steps see it
//
// A Task is lazy: it starts when it is awaited or spawned. An awaited task shares the stop token
// of the task that awaits it. Three rules for g++ 12 (scripts/check-coroutines enforces them):
// - Coroutine lambdas take what they need as parameters, never as captures: the lambda object
//   may be gone while its frame still runs.
// - No lambda temporary inside a co_await expression: g++ 12 destroys it twice. Name it first;
//   background() takes only a named function, so that form does not compile.
// - Never `if (co_await ...)` (nor while or switch): it hangs. Await into a variable first.
// A spawned task asleep when its scheduler is destroyed is destroyed with it.
// Thread-safety: tasks run only on the main scheduler's thread; TaskHandle::cancel is thread-safe.
#pragma once

#include "support/Scheduler.h"

#include <atomic>
#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace telvane {

// Thrown into a task that was cancelled while it slept or before a background step started.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::stop_token stopToken;
    // The spawned frame at the bottom of this chain of awaits (none for a task run by hand):
    // destroying it frees every frame above it.
    std::coroutine_handle<> root;
    std::exception_ptr error;

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept
        {
            auto next = h.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };

    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& result)
    {
        value.emplace(std::forward<U>(result));
    }
    T take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take()
    {
        if (error)
            std::rethrow_exception(error);
    }
};

// Every awaiter here reads the stop token of the coroutine that awaits it.
template <class P>
concept HasStopToken = requires(P& p) {
    { p.stopToken } -> std::convertible_to<std::stop_token>;
    { p.root } -> std::convertible_to<std::coroutine_handle<>>;
};

template <class T>
struct TaskAwaiter {
    std::coroutine_handle<Promise<T>> handle;
    bool await_ready() noexcept { return false; }
    template <class P>
        requires HasStopToken<P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept
    {
        handle.promise().continuation = parent;
        handle.promise().stopToken = parent.promise().stopToken;
        handle.promise().root = parent.promise().root;
        return handle;
    }
    T await_resume() { return handle.promise().take(); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle handle) noexcept : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool valid() const { return bool(handle_); }

    auto operator co_await() && noexcept { return detail::TaskAwaiter<T>{handle_}; }

    Handle release() noexcept { return std::exchange(handle_, {}); }

private:
    void reset()
    {
        if (handle_)
            std::exchange(handle_, {}).destroy();
    }
    Handle handle_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept
{
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept
{
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// A started task: cancel it, ask whether it finished.
class TaskHandle {
public:
    struct State {
        std::stop_source stop;
        std::atomic<bool> done{false};
    };
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void cancel() const
    {
        if (state_)
            state_->stop.request_stop();
    }
    bool isCancelled() const { return state_ && state_->stop.stop_requested(); }
    bool isDone() const { return state_ && state_->done.load(); }
    explicit operator bool() const { return bool(state_); }

private:
    std::shared_ptr<State> state_;
};

namespace detail {
// Owns a spawned task's frame: starts it, swallows its cancellation, logs any other error,
// and destroys itself at the end.
struct Detached {
    struct promise_type {
        std::stop_token stopToken;
        std::coroutine_handle<> root;
        promise_type(Task<void>&, std::shared_ptr<TaskHandle::State>& state) : stopToken(state->stop.get_token()) {}
        Detached get_return_object() noexcept
        {
            root = std::coroutine_handle<promise_type>::from_promise(*this);
            return {};
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};
Detached runDetached(Task<void> task, std::shared_ptr<TaskHandle::State> state);
}  // namespace detail

// Starts `task` on the next turn of the main scheduler. The task runs to its end unless it
// honours cancellation; an error it throws is logged, never rethrown into the loop.
TaskHandle spawn(Task<void> task);

// The stop token of the awaiting task: `std::stop_token token = co_await currentStopToken();`
struct currentStopToken {
    std::stop_token token;
    bool await_ready() noexcept { return false; }
    template <class P>
        requires detail::HasStopToken<P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept
    {
        token = h.promise().stopToken;
        return false;
    }
    std::stop_token await_resume() noexcept { return token; }
};

// Throws CancellationError when the awaiting task has been cancelled.
struct checkCancellation {
    bool cancelled = false;
    bool await_ready() noexcept { return false; }
    template <class P>
        requires detail::HasStopToken<P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept
    {
        cancelled = h.promise().stopToken.stop_requested();
        return false;
    }
    void await_resume() const
    {
        if (cancelled)
            throw CancellationError();
    }
};

// Waits `seconds` on the main scheduler's clock. Cancellation ends the wait at once with
// CancellationError.
class sleepFor {
public:
    explicit sleepFor(double seconds) : seconds_(seconds) {}

    bool await_ready() noexcept { return false; }
    template <class P>
        requires detail::HasStopToken<P>
    bool await_suspend(std::coroutine_handle<P> h)
    {
        return suspend(h, h.promise().stopToken, h.promise().root);
    }
    void await_resume();

private:
    struct State;
    struct Alarm;
    bool suspend(std::coroutine_handle<> h, std::stop_token token, std::coroutine_handle<> root);
    double seconds_;
    bool cancelledBefore_ = false;
    std::shared_ptr<State> state_;
};

namespace detail {
template <class F>
decltype(auto) invokeWithToken(F& fn, std::stop_token token)
{
    if constexpr (std::is_invocable_v<F&, std::stop_token>)
        return fn(std::move(token));
    else
        return fn();
}
template <class F>
using BackgroundResult = decltype(invokeWithToken(std::declval<F&>(), std::stop_token()));

// Runs `work` on a new worker thread, then frees what libraries keep for that thread, then
// runs `deliver` (which hands the result to the main thread). In that order, so the process
// cannot end between the result and the clean-up.
void startWorker(std::function<void()> work, std::function<void()> deliver);
}  // namespace detail

namespace detail {
template <class F>
struct BackgroundAwaiter {
    using R = BackgroundResult<F>;
    F fn;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    std::exception_ptr error{};
    bool cancelledBefore = false;

    bool await_ready() noexcept { return false; }
    template <class P>
        requires HasStopToken<P>
    bool await_suspend(std::coroutine_handle<P> h)
    {
        std::stop_token token = h.promise().stopToken;
        if (token.stop_requested()) {
            cancelledBefore = true;
            return false;
        }
        std::shared_ptr<Mailbox> mailbox = Scheduler::main().mailbox();
        std::coroutine_handle<> resume = h;
        // The frame, and this awaiter in it, stays alive until the posted resume runs.
        startWorker(
            [this, token]() mutable {
                try {
                    if constexpr (std::is_void_v<R>) {
                        invokeWithToken(fn, token);
                        result = true;
                    } else {
                        result.emplace(invokeWithToken(fn, token));
                    }
                } catch (...) {
                    error = std::current_exception();
                }
            },
            [mailbox, resume] { mailbox->post([resume] { resume.resume(); }); });
        return true;
    }
    R await_resume()
    {
        if (cancelledBefore)
            throw CancellationError();
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*result);
    }
};
}  // namespace detail

// Runs `work` on a worker thread (with the task's stop token when it takes one) and resumes the
// task on the main thread with its value or its exception. A task that is already cancelled
// does not start the work and gets CancellationError; cancellation while the work runs is for
// the work to notice through its token. Takes `work` over (moves from it); it must be a named
// object, never a temporary (see the rules above).
template <class F>
    requires(!std::is_const_v<F>)
auto background(F& work)
{
    return detail::BackgroundAwaiter<F>{std::move(work)};
}

template <class F>
constexpr bool namedWorkOnly = false;
template <class F>
    requires(!std::is_lvalue_reference_v<F>)
void background(F&&)
{
    static_assert(namedWorkOnly<F>,
        "background() needs a named function: `auto work = [..] {..}; co_await background(work);` "
        "(g++ 12 destroys a temporary inside a co_await expression twice)");
}

}  // namespace telvane
