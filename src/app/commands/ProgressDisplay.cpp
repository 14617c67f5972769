// The preparation's progress bar of the headless commands.
#include "app/commands/ProgressDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace telvane::app {

// Draws the preparation's progress on standard error and formats its times. On a terminal show()
// overwrites one line and finish() erases it; elsewhere show() compares stage and percentage with
// the last ones and prints only on a change.
std::string clockText(double seconds)
{
    // Bounded first: a receiver's 1e308 would not fit in an integer (about 31,700 years here).
    double bounded = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e12) : 0.0;
    // Rounded before the choice of format, so 3599.6 becomes 3600 and prints "1:00:00", not
    // "59:60".
    long long total = std::llround(bounded);
    char text[48];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

ProgressDisplay::ProgressDisplay() : terminal_(::isatty(STDERR_FILENO) == 1) {}

void ProgressDisplay::show(const Preparer::Update& update)
{
    // Floored, so 0.999 shows 99%. An unknown progress is -1, which differs from the initial -2.
    int percent = update.progress ? static_cast<int>(std::floor(*update.progress * 100)) : -1;
    if (!terminal_ && update.stage == lastStage_ && percent == lastPercent_)
        return;
    lastStage_ = update.stage;
    lastPercent_ = percent;
    std::string line;
    if (update.progress) {
        constexpr int width = 24;
        // A progress of 0.4 gives 9.6, so 10 marks and 14 dashes.
        int filled = static_cast<int>(std::lround(*update.progress * width));
        line = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] ";
        char number[8];
        std::snprintf(number, sizeof number, "%3d%% ", percent);
        line += number;
    }
    line += update.stage;
    if (update.eta)
        line += "  " + clockText(*update.eta) + " left";
    if (terminal_) {
        // The erase after the text removes the tail of a longer earlier line.
        std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
        drawn_ = true;
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

void ProgressDisplay::finish()
{
    if (terminal_ && drawn_)
        std::fprintf(stderr, "\r\x1b[K");
    drawn_ = false;
}

}  // namespace telvane::app
