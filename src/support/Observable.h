// A published value: observers are told after it changes; assigning an equal value tells nobody.
//
//   Observable<int> count;
//   Subscription s = count.observe([] { redraw(); });
//   count = 1;   // notifies
//   count = 1;   // does not
//
// Main thread only, like the objects that publish with it.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace telvane {

// Ends an observation when destroyed or reset.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
    Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            end_ = std::exchange(other.end_, {});
        }
        return *this;
    }
    ~Subscription() { reset(); }
    void reset()
    {
        if (auto end = std::exchange(end_, {}))
            end();
    }

private:
    std::function<void()> end_;
};

// The list of observers, shared with the subscriptions so either may go first.
class ObserverList {
public:
    Subscription add(std::function<void()> observer)
    {
        std::uint64_t id = state_->next++;
        state_->observers.emplace_back(id, std::make_shared<std::function<void()>>(std::move(observer)));
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto state = weak.lock())
                std::erase_if(state->observers, [id](const auto& entry) { return entry.first == id; });
        });
    }
    void notify() const
    {
        // A copy, so an observer may subscribe or unsubscribe while being told.
        auto observers = state_->observers;
        for (const auto& entry : observers)
            (*entry.second)();
    }

private:
    struct State {
        std::uint64_t next = 0;
        std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> observers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <class T>
class Observable {
public:
    Observable() = default;
    explicit Observable(T value) : value_(std::move(value)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }
    const T* operator->() const { return &value_; }

    Observable& operator=(T value)
    {
        set(std::move(value));
        return *this;
    }
    // Returns whether the value changed (and observers were told).
    bool set(T value)
    {
        if constexpr (std::equality_comparable<T>) {
            if (value == value_)
                return false;
        }
        value_ = std::move(value);
        observers_.notify();
        return true;
    }

    [[nodiscard]] Subscription observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }

private:
    T value_{};
    ObserverList observers_;
};

}  // namespace telvane
