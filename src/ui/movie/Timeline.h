// The scrubbing bar's arithmetic: where the knob sits, what a hover or a drag at a position means
// in movie time (with the fine mode, one eighth of the pointer's speed, while Shift or Alt is held), and
// where the preview bubble stands. The scrubbing flag and value belong to the screen; the pointer
// and the fine-drag anchor belong to the bar.
//
//   Timeline bar;
//   double value = bar.dragChanged(startX, x, width, duration, altHeld);  // while dragging
//   bar.dragEnded();                                                      // then seek to value
//
// Main thread only.
#pragma once

#include <optional>

namespace telvane {

class Timeline {
public:
    struct Origin {
        double x = 0;
        double time = 0;
        bool operator==(const Origin&) const = default;
    };
    // What the bar draws for the observed state.
    struct Shown {
        double value = 0;       // the time the knob stands for
        double fraction = 0;    // played part, 0...1
        double playedEdge = 0;  // in points from the leading edge
        bool highlighted = false;
    };
    struct Bubble {
        bool visible = false;
        double x = 0;
        double time = 0;
    };

    static double width(double w);        // never under 1
    static double span(double duration);  // never under 1 second

    Shown shown(double w, double duration, double currentTime, bool isSeeking, bool scrubbing,
        double scrubValue) const;
    Bubble bubble(double w, double duration, bool scrubbing, double scrubValue) const;

    // The pointer is over the bar at x, or has left it (absent). Ignored while scrubbing.
    void hover(std::optional<double> x, double w, bool scrubbing);
    // A drag that started at startX is now at x: the time it points to, limited to 0...duration.
    double dragChanged(double startX, double x, double w, double duration, bool fine);
    void dragEnded();

    const std::optional<double>& pointerX() const { return pointerX_; }
    const std::optional<Origin>& dragOrigin() const { return dragOrigin_; }

    // Fine-mode speed: one eighth of the pointer's.
    static constexpr double fineScale = 0.125;

private:
    std::optional<double> pointerX_;
    std::optional<Origin> dragOrigin_;
};

}  // namespace telvane
