// Small helpers for the session's log lines.
#pragma once

#include <cmath>
#include <string>

namespace telvane::SessionLog {

// Seconds cut toward zero, as a whole number; a time that is not numeric reads 0.
inline std::string whole(double seconds)
{
    if (!std::isfinite(seconds))
        return "0";
    return std::to_string(static_cast<long long>(std::trunc(seconds)));
}

}  // namespace telvane::SessionLog
