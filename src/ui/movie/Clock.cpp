// Time texts of the timeline.
#include "ui/movie/Clock.h"

#include <cmath>
#include <cstdio>

namespace telvane::Clock {

std::string shortText(double seconds)
{
    // Beyond this a double no longer holds whole seconds exactly; nobody watches that long.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9e15)
        return "--:--";
    const long long rounded = std::llround(seconds);
    const long long n = rounded < 0 ? -rounded : rounded;
    const char* sign = rounded < 0 ? "-" : "";
    char text[48];
    if (n < 3600)
        std::snprintf(text, sizeof text, "%s%lld:%02lld", sign, n / 60, n % 60);
    else
        std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", sign, n / 3600, n / 60 % 60, n % 60);
    return text;
}

}  // namespace telvane::Clock
