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

// The list of observers, shared with the subscriptions so either may go first. An observer
// removed while a change is being told (by an earlier observer, say) is not called for it; one
// added then hears the next change.
class ObserverList {
public:
    Subscription add(std::function<void()> observer)
    {
        auto entry = std::make_shared<Entry>(Entry{state_->next++, std::move(observer)});
        state_->observers.push_back(entry);
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id = entry->id] {
            auto state = weak.lock();
            if (!state)
                return;
            std::erase_if(state->observers, [id](const std::shared_ptr<Entry>& candidate) {
                if (candidate->id != id)
                    return false;
                candidate->removed = true;
                return true;
            });
        });
    }
    void notify() const
    {
        // A snapshot, so the list may change while it is told; the entries say who left since.
        std::shared_ptr<State> state = state_;
        auto observers = state->observers;
        for (const auto& entry : observers)
            if (!entry->removed)
                entry->observer();
    }

private:
    struct Entry {
        std::uint64_t id;
        std::function<void()> observer;
        bool removed = false;
    };
    struct State {
        std::uint64_t next = 0;
        std::vector<std::shared_ptr<Entry>> observers;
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
