// The preparation's progress on standard error, as `telvane prepare` and `telvane play` draw it.
//
//   ProgressDisplay display;
//   display.show(update);   // "[#####-------]  40% Converting the video…  0:42 left"
//   display.finish();       // clears the redrawn line
//
// Main thread only.
#pragma once

#include "prepare/Preparer.h"

#include <string>

namespace telvane::app {

// "1:05" or "1:02:03".
std::string clockText(double seconds);

// A time as the status line shows it: to the hundredth, never below 0, never past `limit` when
// that is above 0, and 0 for what is no number.
double shownSeconds(double seconds, double limit = 0);

// One line redrawn in place on a terminal, otherwise a plain line whenever the stage or the
// whole percentage changes.
class ProgressDisplay {
public:
    ProgressDisplay();
    void show(const Preparer::Update& update);
    void finish();

private:
    bool terminal_;
    bool drawn_ = false;
    std::string lastStage_;
    int lastPercent_ = -2;
};

}  // namespace telvane::app
