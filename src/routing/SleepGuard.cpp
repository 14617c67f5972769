// The sleep guard: one idle inhibition held exactly while playback runs.
#include "routing/SleepGuard.h"

#include "platform/IdleInhibitor.h"
#include "support/Scheduler.h"

namespace telvane {

SleepGuard::SleepGuard(std::shared_ptr<IdleInhibitor> powerService) : powerService_(std::move(powerService)) {}

void SleepGuard::setActive(bool active)
{
    assertMainThread();
    bool old = isActive_;
    isActive_ = active;
    if (active == old)
        return;
    if (active) {
        if (powerService_)
            assertion_ = powerService_->hold(reason);
    } else {
        assertion_.reset();
    }
}

}  // namespace telvane
