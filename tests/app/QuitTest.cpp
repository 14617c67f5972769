// Quitting (or closing a window) while a movie is on the TV: the session goes at once, its
// worker still stops the receiver, and the end of the process waits for that stop.
#include "app/Desktop.h"
#include "airplay/playback/VideoSession.h"
#include "common/MediaFixtures.h"
#include "common/ReceiverDouble.h"
#include "common/TestSupport.h"
#include "support/Threads.h"

#include <gtest/gtest.h>

namespace telvane {
namespace {

using Quit = test::MainThreadTest;

TEST_F(Quit, TheReceiverIsStoppedBeforeTheProcessEnds)
{
    if (!test::MediaFixtures::available())
        GTEST_SKIP() << "needs ffmpeg";
    test::MovieSpec spec;
    spec.container = "mp4";
    spec.duration = 10;
    test::ReceiverDouble tv({.duration = 10, .slowStop = 2});
    airplay::VideoSession::Options options;
    options.timing.poll = 0.05;
    auto session = airplay::VideoSession::start({"Living Room", "02:00:00:00:00:01", {"127.0.0.1", tv.port()}},
        test::MediaFixtures::movie(spec), 0, std::move(options));
    ASSERT_TRUE(scheduler.runUntil([&] { return session->state() == ExternalPlayback::State::playing; }, 20));

    session.reset();  // the window goes: nothing waits for the receiver here
    EXPECT_FALSE(waitForPeerThreads(0)) << "the stop was already over";
    EXPECT_TRUE(app::finishWithReceivers(10));
    EXPECT_GE(tv.observed().stops, 1);
}

}  // namespace
}  // namespace telvane
