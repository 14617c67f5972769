// Threads of our own that may use OpenSSL (digests, random tokens, pairing crypto): they free
// OpenSSL's per-thread state when their work ends, so none is left behind as a leak when the
// process exits while a finished thread is still being reaped.
//
//   worker_ = startThread([this] { loop(); });
//
// Thread-safe.
#pragma once

#include <functional>
#include <thread>

namespace telvane {

std::thread startThread(std::function<void()> body);
// What startThread does at the end, for a thread that must free the state before it says it
// is done.
void freeThreadState();

}  // namespace telvane
