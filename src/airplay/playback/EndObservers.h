// The observers of one playback's end, as every ExternalPlayback keeps them: each is told once,
// in the order they came; one that comes after the end is told on the main scheduler's next
// turn, so no observer misses it.
//
//   Subscription observeEnd(std::function<void(const End&)> observer) { return ends_.add(std::move(observer)); }
//   void finish(const End& end) { ends_.notify(end); }
//
// Main thread only.
#pragma once

#include "airplay/playback/ExternalPlayback.h"
#include "support/Scheduler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace telvane::airplay {

class EndObservers {
public:
    using End = ExternalPlayback::End;

    Subscription add(std::function<void(const End&)> observer)
    {
        if (state_->end) {
            std::weak_ptr<State> weak = state_;
            auto entry = std::make_shared<Entry>(Entry{0, std::move(observer)});
            Scheduler::main().post([weak, entry] {
                auto state = weak.lock();
                if (state && !entry->removed)
                    entry->observer(*state->end);
            });
            return Subscription([entry] { entry->removed = true; });
        }
        auto entry = std::make_shared<Entry>(Entry{state_->next++, std::move(observer)});
        state_->observers.push_back(entry);
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, entry] {
            entry->removed = true;
            if (auto state = weak.lock())
                std::erase(state->observers, entry);
        });
    }
    // Tells every observer; only the first end counts.
    void notify(const End& end)
    {
        if (state_->end)
            return;
        std::shared_ptr<State> state = state_;  // an observer may drop the playback
        state->end = end;
        auto observers = std::exchange(state->observers, {});
        for (const auto& entry : observers)
            if (!entry->removed)
                entry->observer(*state->end);
    }
    const std::optional<End>& end() const { return state_->end; }

private:
    struct Entry {
        std::uint64_t id;
        std::function<void(const End&)> observer;
        bool removed = false;
    };
    struct State {
        std::uint64_t next = 0;
        std::vector<std::shared_ptr<Entry>> observers;
        std::optional<End> end;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace telvane::airplay
