// What the parts of MpvPlayer share: the ids of observed properties and requests, and the
// tolerances of its checks. Only the player's own files include this.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace telvane::mpv {

// Observed properties, by reply id.
enum Property : std::uint64_t {
    timePosProperty = 1,
    durationProperty,
    pauseProperty,
    pausedForCacheProperty,
    coreIdleProperty,
    eofReachedProperty,
    seekingProperty,
    trackListProperty,
};

// Asynchronous requests: the kind in the low byte, a generation above it.
enum Request : std::uint64_t { loadRequest = 1, seekRequest, switchRequest, otherRequest };
inline std::uint64_t requestData(Request kind, std::uint64_t generation) { return generation << 8 | kind; }

// A file that stops this much before its length did not play to the end.
constexpr double endTolerance = 1.5;
// A key-frame seek may land this far past its window and still count as landed (one frame).
constexpr double frameTolerance = 0.05;

inline std::string wholeSeconds(double seconds)
{
    return std::to_string(static_cast<long long>(std::isfinite(seconds) ? std::trunc(seconds) : 0));
}

// m:ss, or h:mm:ss from an hour on.
inline std::string clock(double seconds)
{
    long long total = static_cast<long long>(std::max(0.0, std::isfinite(seconds) ? std::trunc(seconds) : 0));
    auto two = [](long long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    if (total >= 3600)
        return std::to_string(total / 3600) + ":" + two(total / 60 % 60) + ":" + two(total % 60);
    return std::to_string(total / 60) + ":" + two(total % 60);
}

}  // namespace telvane::mpv
