// Keeps the computer awake while a window's movie plays: it is the computer that streams the
// movie to the Apple TV. One guard per session; the player observer switches it on and off.
//
//   SleepGuard guard(inhibitor);
//   guard.setActive(true);    // holds "Telvane is streaming a movie"
//   guard.setActive(false);   // released
//
// Main thread only. A guard destroyed while it holds releases what it holds, so a window closed
// while playing does not keep the computer awake.
#pragma once

#include <memory>

namespace telvane {

class IdleInhibitor;

class SleepGuard {
public:
    static constexpr const char* reason = "Telvane is streaming a movie";

    // Without a power service the guard only records its state.
    explicit SleepGuard(std::shared_ptr<IdleInhibitor> powerService);

    bool isActive() const { return isActive_; }
    // Holds on the change to true, releases on the change to false; the same value again does
    // nothing.
    void setActive(bool active);
    // The assertion held now; null when none.
    const std::shared_ptr<void>& assertion() const { return assertion_; }

private:
    std::shared_ptr<void> assertion_;
    bool isActive_ = false;
    std::shared_ptr<IdleInhibitor> powerService_;
};

}  // namespace telvane
