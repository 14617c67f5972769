// Position-to-time arithmetic of the scrubbing bar.
#include "ui/movie/Timeline.h"

#include <algorithm>
#include <cmath>

namespace telvane {

namespace {

// Converts between pointer positions and movie times, replacing non-finite numbers and keeping
// width and duration at 1 or more so the divisions stay defined. hover and dragChanged store the
// pointer's position; shown and bubble read it to decide on the highlight and the preview. Ending
// a drag drops only the fine-mode anchor, so the bar stays highlighted until hover reports that
// the pointer has left.
double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

}  // namespace

double Timeline::width(double w)
{
    return std::max(finiteOr(w, 1), 1.0);
}

double Timeline::span(double duration)
{
    return std::max(finiteOr(duration, 1), 1.0);
}

Timeline::Shown Timeline::shown(double w, double duration, double currentTime, bool isSeeking, bool scrubbing,
    double scrubValue) const
{
    Shown s;
    s.value = scrubbing ? scrubValue : currentTime;
    // At 30 s of 120 s the fraction is 0.25, which puts the edge of a 400-point bar at 100.
    s.fraction = std::clamp(finiteOr(s.value / span(duration), 0), 0.0, 1.0);
    s.playedEdge = width(w) * s.fraction;
    s.highlighted = scrubbing || pointerX_.has_value() || isSeeking;
    return s;
}

Timeline::Bubble Timeline::bubble(double w, double duration, bool scrubbing, double scrubValue) const
{
    Bubble b;
    b.visible = scrubbing || pointerX_.has_value();
    if (scrubbing) {
        b.x = shown(w, duration, 0, false, true, scrubValue).playedEdge;
        b.time = scrubValue;
    } else if (pointerX_) {
        b.x = *pointerX_;
        b.time = span(duration) * *pointerX_ / width(w);
    }
    return b;
}

void Timeline::hover(std::optional<double> x, double w, bool scrubbing)
{
    if (scrubbing)
        return;
    if (x && std::isfinite(*x))
        pointerX_ = std::clamp(*x, 0.0, width(w));
    else
        pointerX_.reset();
}

double Timeline::dragChanged(double startX, double x, double w, double duration, bool fine)
{
    const double W = width(w);
    const double D = span(duration);
    x = std::clamp(finiteOr(x, 0), 0.0, W);
    double time;
    if (fine) {
        // The first fine move anchors at the drag's start and later ones measure from there. With
        // W 400, D 800 and a start at 100, the anchor's time is 200; x = 180 then gives 200 + 160
        // * 0.125 = 220.
        if (!dragOrigin_) {
            const double start = std::clamp(finiteOr(startX, 0), 0.0, W);
            dragOrigin_ = Origin{start, D * start / W};
        }
        time = dragOrigin_->time + D * ((x - dragOrigin_->x) / W) * fineScale;
    } else {
        dragOrigin_.reset();
        time = D * x / W;
    }
    pointerX_ = x;
    return std::clamp(time, 0.0, D);
}

void Timeline::dragEnded()
{
    dragOrigin_.reset();
}

}  // namespace telvane
