// The headless event loop with signal-driven cancellation.
#include "app/Headless.h"

#include "app/Commands.h"
#include "support/Diagnostics.h"
#include "support/Lifecycle.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace telvane::app {

namespace {

// Runs one task on its own event loop and turns its outcome into an exit code. A signal handler
// writes the signal's number into this pipe, a watcher thread reads it and cancels the task, and
// runAndQuit quits the loop once the task has ended. The pipe is made once and reused by later
// runs.
int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int number)
{
    // The number fits in a byte and is never 0, which leaves 0 free as the watcher's stop mark.
    unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

Task<void> runAndQuit(std::function<Task<int>()> work, int* code, EventLoop* loop)
{
    try {
        *code = co_await work();
    } catch (const CancellationError&) {
        std::fprintf(stderr, "Cancelled.\n");
        *code = exitCancelled;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "telvane: %s\n", error.what());
        *code = exitFailure;
    }
    // Runs before quit, while this loop is still the main scheduler.
    Lifecycle::willTerminate();
    loop->quit();
}

}  // namespace

int runHeadless(std::function<Task<int>()> work)
{
    EventLoop loop;
    Scheduler* previous = Scheduler::hasMain() ? &Scheduler::main() : nullptr;
    Scheduler::setMain(&loop);

    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC) != 0)
        signalPipe[0] = signalPipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // A hang-up of the terminal ends the work like Ctrl-C does.
    constexpr int cancelling[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previousActions[std::size(cancelling)] {};
    if (signalPipe[0] >= 0)
        for (size_t i = 0; i < std::size(cancelling); ++i)
            sigaction(cancelling[i], &action, &previousActions[i]);

    int code = exitFailure;
    TaskHandle handle = spawn(runAndQuit(std::move(work), &code, &loop));
    std::atomic<int> interruptedBy{0};
    std::thread watcher;
    if (signalPipe[0] >= 0) {
        watcher = std::thread([&] {
            unsigned char byte;
            while (::read(signalPipe[0], &byte, 1) == 1) {
                if (byte == 0)
                    return;  // our own wake-up at the end
                int none = 0;
                // Only the first signal is recorded: SIGINT then SIGTERM keeps 2, so a failing
                // code becomes 128 + 2 = 130. Each signal still calls cancel.
                interruptedBy.compare_exchange_strong(none, byte);
                handle.cancel();
            }
        });
    }

    loop.run();

    if (signalPipe[0] >= 0) {
        // Unblocks the watcher's read; the join must come before handle and interruptedBy, which
        // the thread holds by reference, go out of scope.
        unsigned char stop = 0;
        [[maybe_unused]] auto written = ::write(signalPipe[1], &stop, 1);
        watcher.join();
        for (size_t i = 0; i < std::size(cancelling); ++i)
            sigaction(cancelling[i], &previousActions[i], nullptr);
    }
    Scheduler::setMain(previous);
    // As a shell reports a program that a signal ended: 130 for SIGINT, 143 for SIGTERM.
    if (interruptedBy && code != exitOk)
        code = 128 + interruptedBy;
    return code;
}

}  // namespace telvane::app
