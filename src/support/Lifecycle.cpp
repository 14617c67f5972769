// The will-terminate notification.
#include "support/Lifecycle.h"

#include "support/Scheduler.h"

namespace telvane::Lifecycle {

namespace {
ObserverList& observers()
{
    // Built on the first call, so a handler registered while other statics are being initialised
    // still finds a constructed list.
    static ObserverList list;
    return list;
}
}  // namespace

Subscription onWillTerminate(std::function<void()> handler) { return observers().add(std::move(handler)); }

void willTerminate()
{
    assertMainThread();
    observers().notify();
}

}  // namespace telvane::Lifecycle
