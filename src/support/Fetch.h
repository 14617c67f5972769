// Fetching one small document over HTTPS (libcurl), for the update feed: verified certificates,
// no plain http except to this computer's loopback address, a time limit and a size limit.
//
//   std::string body = Fetch::get("https://telvane.example/feed.json", {}, token);
//
// Blocking: call it on a worker thread. Thread-safe.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace telvane::Fetch {

struct Limits {
    // For the whole fetch, redirects included.
    double timeout = 15;
    std::size_t maximumBytes = 1024 * 1024;
    int maximumRedirects = 5;
};

// Why a fetch failed, in a sentence for the user.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for an https address, and for a plain http address on the loopback interface
// (localhost, 127.0.0.0/8, [::1]), which never leaves the computer.
bool isAllowedAddress(const std::string& url);
bool isLoopbackAddress(const std::string& url);

// The body of the 200 answer at `url`, following redirects to allowed addresses only (a
// redirect from https never goes to plain http). Throws Error, or CancellationError when `stop`
// is requested.
std::string get(const std::string& url, const Limits& limits, std::stop_token stop);

}  // namespace telvane::Fetch
