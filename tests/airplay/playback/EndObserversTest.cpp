// The end observers every playback keeps: told once, in order, and late comers too.
#include "airplay/playback/EndObservers.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace telvane;
using namespace telvane::airplay;
using Reason = ExternalPlayback::End::Reason;

namespace {
// Records each observer's call in one shared vector, so the expected strings check who was told,
// in which order and on which scheduler turn.
class EndObserversTest : public test::MainThreadTest {};
}  // namespace

TEST_F(EndObserversTest, EachIsToldOnceAndLateComersOnTheNextTurn)
{
    EndObservers ends;
    std::vector<std::string> told;
    // Declared ahead of the first observer, whose lambda captures it by reference and resets it in
    // the middle of the notification.
    Subscription second;
    Subscription first = ends.add([&](const ExternalPlayback::End& end) {
        told.push_back("first " + end.message);
        second.reset();  // leaves while the end is told: not told
    });
    second = ends.add([&](const ExternalPlayback::End&) { told.push_back("second"); });
    Subscription third = ends.add([&](const ExternalPlayback::End&) { told.push_back("third"); });
    ends.notify({Reason::finished, "over", 60});
    // A second end changes nothing: no observer runs again, and the stored reason stays finished
    // instead of becoming error.
    ends.notify({Reason::error, "again", 0});
    EXPECT_EQ(told, (std::vector<std::string>{"first over", "third"}));
    ASSERT_TRUE(ends.end());
    EXPECT_EQ(ends.end()->reason, Reason::finished);

    Subscription late = ends.add([&](const ExternalPlayback::End& end) { told.push_back("late " + end.message); });
    Subscription gone = ends.add([&](const ExternalPlayback::End&) { told.push_back("gone"); });
    // Dropping the subscription before the scheduler runs cancels the pending call, so "gone" is
    // missing from the final list.
    gone.reset();
    EXPECT_EQ(told.size(), 2u) << "not from inside add";
    scheduler.runUntilIdle();
    EXPECT_EQ(told, (std::vector<std::string>{"first over", "third", "late over"}));
}
