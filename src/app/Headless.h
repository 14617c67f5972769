// Running a headless command's task on a plain event loop, with Ctrl-C as cancellation.
#pragma once

#include "support/Task.h"

#include <functional>

namespace telvane::app {

// Runs `work` on a new main event loop until it finishes and returns its exit code. SIGINT,
// SIGTERM and SIGHUP cancel the task, which then exits with 128 + the signal's number (130 for
// SIGINT, 143 for SIGTERM); a cancelled task says "Cancelled.". Before returning, the
// will-terminate notification is delivered.
int runHeadless(std::function<Task<int>()> work);

}  // namespace telvane::app
