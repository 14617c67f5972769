// Seeking: clamped to the movie, shown at once, ended by the latest seek's completion or its
// watchdog, saved as the position.
#include "session/Session.h"

#include "platform/Player.h"

#include <algorithm>

namespace telvane {

namespace {

// The player may land up to this much before the target, never after it.
constexpr double toleranceBefore = 0.5;
constexpr double watchdogDelay = 5.0;

}  // namespace

void Session::seek(double target)
{
    assertMainThread();
    if (!canControlPlayback())
        return;
    double time = std::max(target, 0.0);
    if (duration.get() > 0)
        time = std::min(time, std::max(duration.get() - 1, 0.0));  // never the last second
    currentTime = time;
    isSeeking = true;
    if (playedToEnd.get())
        playedToEnd = false;
    std::int64_t generation = ++seekGeneration;

    std::weak_ptr<Session> weak = weak_from_this();
    player.get()->seek(MediaTime::make(time), toleranceBefore, 0, [weak, generation, time](bool) {
        auto self = weak.lock();
        if (!self || self->seekGeneration != generation)
            return;  // a newer seek ends the seeking state
        self->isSeeking = false;
        if (self->scrubPreview.get())
            self->scrubPreview = nullptr;
        self->capturePoster(time);
    });
    Scheduler::main().postAfter(watchdogDelay, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->seekGeneration != generation || !self->isSeeking.get())
            return;
        self->isSeeking = false;
        self->scrubPreview = nullptr;
    });
    rememberPosition(time);
}

}  // namespace telvane
