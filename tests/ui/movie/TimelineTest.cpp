// The scrubbing bar's position-to-time arithmetic, fine drags, hover and the bubble.
#include "ui/movie/Timeline.h"

#include <gtest/gtest.h>

namespace telvane {
namespace {

TEST(Timeline, PositionToTime)
{
    Timeline bar;
    // A click without movement at 25% of the width.
    EXPECT_DOUBLE_EQ(bar.dragChanged(100, 100, 400, 6000, false), 1500);
    // Past either end.
    EXPECT_DOUBLE_EQ(bar.dragChanged(100, -50, 400, 6000, false), 0);
    EXPECT_DOUBLE_EQ(bar.dragChanged(100, 900, 400, 6000, false), 6000);
    EXPECT_EQ(bar.pointerX(), 400);
    EXPECT_DOUBLE_EQ(bar.shown(400, 6000, 0, false, true, 6000).playedEdge, 400);
    // Duration not known yet: one second long. A bar of no width: one point wide.
    EXPECT_DOUBLE_EQ(bar.dragChanged(0, 200, 400, 0, false), 0.5);
    EXPECT_DOUBLE_EQ(bar.dragChanged(0, 0.5, 0, 6000, false), 3000);
}

TEST(Timeline, FineDragMovesAtAnEighthFromTheStart)
{
    Timeline bar;
    // Alt held from the start: the full width is one eighth of the duration.
    EXPECT_DOUBLE_EQ(bar.dragChanged(0, 0, 400, 8000, true), 0);
    EXPECT_DOUBLE_EQ(bar.dragChanged(0, 400, 400, 8000, true), 1000);
    EXPECT_EQ(bar.dragOrigin(), (Timeline::Origin{0, 0}));
    bar.dragEnded();
    EXPECT_EQ(bar.dragOrigin(), std::nullopt);

    // Alt pressed in the middle of a drag anchors at the drag's start point, not where it is.
    EXPECT_DOUBLE_EQ(bar.dragChanged(100, 300, 400, 8000, false), 6000);
    EXPECT_DOUBLE_EQ(bar.dragChanged(100, 300, 400, 8000, true), 2000 + 8000 * (200.0 / 400) * 0.125);
    EXPECT_EQ(bar.dragOrigin(), (Timeline::Origin{100, 2000}));
    // Released: back to the plain position, and the anchor goes.
    EXPECT_DOUBLE_EQ(bar.dragChanged(100, 320, 400, 8000, false), 6400);
    EXPECT_EQ(bar.dragOrigin(), std::nullopt);
    // A fine drag from the end back across the bar; one from the start backwards stays at 0.
    bar.dragEnded();
    EXPECT_DOUBLE_EQ(bar.dragChanged(400, 0, 400, 80, true), 70);
    bar.dragEnded();
    EXPECT_DOUBLE_EQ(bar.dragChanged(0, -200, 400, 80, true), 0);
}

TEST(Timeline, HoverHighlightAndBubble)
{
    Timeline bar;
    EXPECT_FALSE(bar.shown(400, 600, 60, false, false, 0).highlighted);
    EXPECT_FALSE(bar.bubble(400, 600, false, 0).visible);
    EXPECT_TRUE(bar.shown(400, 600, 60, true, false, 0).highlighted);  // a seek keeps the knob

    bar.hover(100, 400, false);
    auto bubble = bar.bubble(400, 600, false, 0);
    EXPECT_TRUE(bubble.visible);
    EXPECT_DOUBLE_EQ(bubble.x, 100);
    EXPECT_DOUBLE_EQ(bubble.time, 150);
    EXPECT_TRUE(bar.shown(400, 600, 60, false, false, 0).highlighted);
    bar.hover(-30, 400, false);
    EXPECT_EQ(bar.pointerX(), 0);

    // While scrubbing, hover changes nothing and the bubble follows the scrub value.
    bar.hover(std::nullopt, 400, true);
    EXPECT_EQ(bar.pointerX(), 0);
    bubble = bar.bubble(400, 600, true, 450);
    EXPECT_DOUBLE_EQ(bubble.x, 300);
    EXPECT_DOUBLE_EQ(bubble.time, 450);

    bar.hover(std::nullopt, 400, false);
    EXPECT_FALSE(bar.bubble(400, 600, false, 0).visible);
    EXPECT_FALSE(bar.shown(400, 600, 60, false, false, 0).highlighted);
    // The played part: current time, limited to the track.
    EXPECT_DOUBLE_EQ(bar.shown(400, 600, 150, false, false, 0).playedEdge, 100);
    EXPECT_DOUBLE_EQ(bar.shown(400, 600, 900, false, false, 0).fraction, 1);
}

}  // namespace
}  // namespace telvane
