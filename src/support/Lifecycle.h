// Application-wide moments that objects listen for: the process is about to end.
// The headless event loop and the windows call willTerminate() on the main thread.
#pragma once

#include "support/Observable.h"

#include <functional>

namespace telvane::Lifecycle {

[[nodiscard]] Subscription onWillTerminate(std::function<void()> handler);
void willTerminate();

}  // namespace telvane::Lifecycle
