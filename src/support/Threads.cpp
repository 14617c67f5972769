// Threads that free OpenSSL's per-thread state when they end, and the count of peer threads.
#include "support/Threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <openssl/crypto.h>

namespace telvane {

namespace {
// Never destroyed: a peer thread still running when the process ends must find its lock alive.
struct PeerThreads {
    std::mutex lock;
    std::condition_variable done;
    int running = 0;
};
PeerThreads& peerThreads()
{
    static auto* threads = new PeerThreads;
    return *threads;
}
}  // namespace

std::thread startThread(std::function<void()> body)
{
    return std::thread([body = std::move(body)] {
        body();
        freeThreadState();
    });
}

void freeThreadState() { OPENSSL_thread_stop(); }

void startPeerThread(std::function<void()> body)
{
    PeerThreads& threads = peerThreads();
    {
        std::lock_guard guard(threads.lock);
        ++threads.running;
    }
    auto finished = [&threads] {
        std::lock_guard guard(threads.lock);
        --threads.running;
        threads.done.notify_all();
    };
    try {
        std::thread([body = std::move(body), finished]() mutable {
            body();
            body = nullptr;  // what it held goes before the thread counts as done
            freeThreadState();
            finished();
        }).detach();
    } catch (...) {
        finished();
        throw;
    }
}

bool waitForPeerThreads(double seconds)
{
    PeerThreads& threads = peerThreads();
    std::unique_lock guard(threads.lock);
    return threads.done.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return threads.running == 0; });
}

}  // namespace telvane
