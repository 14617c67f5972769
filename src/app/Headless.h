// Running a headless command's task on a plain event loop, with Ctrl-C as cancellation.
#pragma once

#include "support/Task.h"

#include <functional>

namespace telvane::app {

// Runs `work` on a new main event loop until it finishes and returns its exit code. SIGINT and
// SIGTERM cancel the task; a task that ends by cancellation exits with 130. Before returning,
// the will-terminate notification is delivered.
int runHeadless(std::function<Task<int>()> work);

}  // namespace telvane::app
