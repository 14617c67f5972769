// Seconds as the timeline writes them: m:ss below an hour, h:mm:ss from an hour on.
//
//   Clock::shortText(65);    // "1:05"
//   Clock::shortText(3723);  // "1:02:03"
//
// Pure and thread-safe. (`short` is a C++ keyword, hence shortText.)
#pragma once

#include <string>

namespace telvane::Clock {

// Rounds to whole seconds, halves away from zero. A negative time keeps its sign ("-0:05"); a time
// that is not a finite number reads "--:--".
std::string shortText(double seconds);

}  // namespace telvane::Clock
