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

// Threads that talk to a peer (a TV, a pairing) and may outlive their owner, finishing what
// it started (the stop a receiver must get): nobody joins them, so closing a window never
// waits on the network. The process waits for them once, when it ends:
//
//   startPeerThread([core] { core->run(); });   // holds what it uses
//   ...                                         // after the last window
//   waitForPeerThreads(10);
void startPeerThread(std::function<void()> body);
// True when no peer thread runs any more within `seconds` (0: just asks).
bool waitForPeerThreads(double seconds);

}  // namespace telvane
