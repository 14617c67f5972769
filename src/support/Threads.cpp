// Threads that free OpenSSL's per-thread state when they end.
#include "support/Threads.h"

#include <openssl/crypto.h>

namespace telvane {

std::thread startThread(std::function<void()> body)
{
    return std::thread([body = std::move(body)] {
        body();
        freeThreadState();
    });
}

void freeThreadState() { OPENSSL_thread_stop(); }

}  // namespace telvane
