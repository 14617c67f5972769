// A Session with the real libmpv player (headless) and the receiver double on loopback, on the
// real clock: the handover, the saved position, a stop at the TV, the retry, and the way back
// to this computer, paused or, when This Computer is chosen, playing on.
#include "common/MediaFixtures.h"
#include "common/MemoryDefaults.h"
#include "common/ReceiverDouble.h"
#include "common/TestSupport.h"

#include "platform/OutputContext.h"
#include "platform/Player.h"
#include "routing/RouteMenu.h"
#include "airplay/playback/VideoSession.h"
#include "routing/AirPlay.h"
#include "session/Session.h"
#include "session/StandardMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace telvane {
namespace {

// Used for both the movie and the double, so a start fraction times this length gives seconds: 30
// s is about 0.23. With the last minute counting as watched, positions up to 70 s are still
// stored.
constexpr double movieLength = 130;

class ReceiverSessionTest : public ::testing::Test {
protected:
    ReceiverSessionTest() { Scheduler::setMain(&loop); }
    // The order matters: menu and session go first, then the serving ends, and the loop runs once
    // more for what they posted. The workers are waited for while the loop is still the main
    // scheduler, which is cleared before the loop is destroyed. The log is printed last, so a
    // failed wait shows it too.
    ~ReceiverSessionTest() override
    {
        menu.reset();
        session.reset();
        airplay::VideoSession::endServing();
        until([] { return false; }, 0.2);  // what the stops post back
        EXPECT_TRUE(airplay::VideoSession::waitForWorkers(20));
        Scheduler::setMain(nullptr);
        if (HasFailure()) {
            logger().flush();
            for (const auto& line : log.lines())
                std::fprintf(stderr, "log: %s\n", line.c_str());
        }
    }

    // Runs the main loop until `done`, at most `seconds` (a hang guard, not a timing check).
    bool until(const std::function<bool()>& done, double seconds)
    {
        double deadline = loop.now() + seconds;
        bool reached = false;
        std::function<void()> look = [&] {
            if ((reached = done()) || loop.now() >= deadline)
                loop.quit();
            else
                loop.postAfter(0.05, look);
        };
        loop.post(look);
        loop.run();
        return reached;
    }
    std::optional<double> stored() const
    {
        auto value = store->objectForKey("position:" + movie.lexically_normal().string());
        if (!value || !std::holds_alternative<double>(*value))
            return std::nullopt;
        return std::get<double>(*value);
    }
    // A session with the headless player and a route menu that offers the double.
    void sessionWithTheDouble()
    {
        Session::Environment environment = Session::standardEnvironment();
        environment.defaults = store;
        environment.predecessorDefaults = nullptr;
        environment.media = standardMedia();
        environment.powerService = nullptr;
        environment.capturePoster = nullptr;
        environment.generateThumbnails = nullptr;
        session = Session::create(std::move(environment));

        std::string why;
        auto receiver = airplay::probeReceiver({"127.0.0.1", tv.port()}, 10, why);
        ASSERT_TRUE(receiver) << why;
        menu = std::make_unique<airplay::RouteMenu>(nullptr,
            std::dynamic_pointer_cast<OutputContext>(session->airplay->context), airplay::AirPlayDevice::Environment{});
        menu->addManual(*receiver);
        ASSERT_EQ(menu->entries().size(), 2u);
    }
    // The same, routed to the double before anything is opened.
    void routedSession()
    {
        sessionWithTheDouble();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(menu->choose(1));
        // Routed once the receiver's stored pairing has been looked up, as `telvane play` waits for.
        auto context = std::dynamic_pointer_cast<OutputContext>(session->airplay->context);
        ASSERT_TRUE(until([&] { return context->device() != nullptr; }, 10));
    }
    static std::filesystem::path movieWithKeyFramesEvery(int frames)
    {
        test::MovieSpec spec;
        spec.container = "mp4";
        spec.duration = movieLength;
        spec.video->keyframeInterval = frames;
        spec.audio = {{}};
        return test::MediaFixtures::movie(spec);
    }
    int loggedCount(const std::string& part) const
    {
        logger().flush();
        int count = 0;
        for (const auto& line : log.lines())
            count += line.find(part) != std::string::npos;
        return count;
    }
    bool onTheTV() const { return session->canControlPlayback() && session->isPlaying.get() && tv.playing(); }

    test::LogCapture log;
    // Declared before the double and the session, and so destroyed after them.
    EventLoop loop;
    std::shared_ptr<test::MemoryDefaults> store = std::make_shared<test::MemoryDefaults>();
    std::filesystem::path movie;
    test::ReceiverDouble tv{{.duration = movieLength}};
    std::shared_ptr<Session> session;
    std::unique_ptr<airplay::RouteMenu> menu;
};

TEST_F(ReceiverSessionTest, HandsOverStallsRetriesAndComesBackHere)
{
    if (!test::MediaFixtures::available())
        GTEST_SKIP() << "ffmpeg is not installed, so there is no movie to play";
    movie = movieWithKeyFramesEvery(50);  // the local resume seek lands on the next key frame
    store->setDouble(30, "position:" + movie.lexically_normal().string());
    routedSession();
    if (HasFatalFailure())
        return;

    session->open(movie, false);
    ASSERT_TRUE(until([&] { return onTheTV(); }, 60)) << "the handover reaches playing on the double";
    EXPECT_NEAR(tv.observed().startFraction * movieLength, 30, 2) << "from the saved position";
    EXPECT_TRUE(session->player.get()->isExternalPlaybackActive());
    // Every tenth tick saves: about five seconds in, past the nudges after the handover.
    ASSERT_TRUE(until([&] { return stored().value_or(0) > 33; }, 15)) << "the ticks save the position";

    tv.remoteStop();
    ASSERT_TRUE(until([&] { return session->isStalled(); }, 15));
    double stoppedAt = tv.position();
    ASSERT_TRUE(stored());
    EXPECT_NEAR(*stored(), stoppedAt, 2);
    // The person at the TV said stop: nothing starts again on its own.
    ASSERT_FALSE(until([&] { return tv.playing(); }, 4));
    EXPECT_TRUE(session->isStalled());
    EXPECT_EQ(session->player.get()->timeControlStatus(), Player::TimeControlStatus::paused);

    int plays = tv.observed().plays;
    session->playAction();
    ASSERT_TRUE(until([&] { return onTheTV(); }, 40)) << "the retry plays again";
    EXPECT_EQ(tv.observed().plays, plays + 1);
    EXPECT_NEAR(tv.observed().startFraction * movieLength, stoppedAt, 2);

    ASSERT_TRUE(menu->choose(0));  // This Computer
    ASSERT_TRUE(until([&] {
        return !session->airplay->deviceName.get() && !session->handingOverTo.get() && !session->isOnAppleTV.get() &&
            session->player.get()->currentItem() &&
            session->player.get()->currentItem()->status() == PlayerItem::Status::readyToPlay;
    }, 15));
    double there = tv.position();
    ASSERT_TRUE(until([&] { return !tv.playing(); }, 10)) << "the receiver is stopped";
    EXPECT_TRUE(session->showsLiveFrame());
    EXPECT_FALSE(session->isPlaying.get()) << "paused here";
    EXPECT_EQ(session->player.get()->timeControlStatus(), Player::TimeControlStatus::paused);
    EXPECT_NEAR(session->player.get()->currentTime(), there, 2.5) << "at about the same point";
    EXPECT_GE(tv.observed().stops, 1);
}

TEST_F(ReceiverSessionTest, ThisComputerChosenWhileTheTVPlaysTakesItBackAndPlaysOnHere)
{
    if (!test::MediaFixtures::available())
        GTEST_SKIP() << "ffmpeg is not installed, so there is no movie to play";
    test::MovieSpec spec;
    spec.container = "mp4";
    spec.duration = movieLength;
    spec.video->keyframeInterval = 50;
    spec.audio = {{}};
    movie = test::MediaFixtures::movie(spec);
    sessionWithTheDouble();
    if (HasFatalFailure())
        return;

    // Played here first, then handed to the TV from where it was.
    session->playHere();
    session->open(movie, false);
    ASSERT_TRUE(until([&] { return session->isPlaying.get() && session->currentTime.get() > 2; }, 30));
    EXPECT_FALSE(tv.playing());
    ASSERT_TRUE(menu->choose(1));
    ASSERT_TRUE(until([&] { return onTheTV(); }, 60));
    EXPECT_FALSE(session->playsHere.get());
    EXPECT_GT(tv.observed().startFraction * movieLength, 1.5) << "from where it played here";
    ASSERT_TRUE(until([&] { return tv.position() > 8; }, 20));

    // This Computer again: the TV stops, and the movie plays on here from where the TV was.
    session->playHere();
    ASSERT_TRUE(menu->choose(0));
    ASSERT_TRUE(until([&] { return !tv.playing(); }, 10)) << "the receiver is stopped";
    double there = tv.position();
    ASSERT_TRUE(until([&] {
        return session->isPlayingHere() && session->isPlaying.get() && !session->handingOverTo.get() &&
            !session->isOnAppleTV.get() && session->currentTime.get() > there;
    }, 20));
    EXPECT_NEAR(session->player.get()->currentTime(), there, 4) << "at about the same point";
    EXPECT_FALSE(session->player.get()->isExternalPlaybackActive());
    EXPECT_TRUE(session->canControlPlayback());
}

// Routed before opening, as `telvane play` does: the movie goes to the TV without first being
// loaded paused on this computer, and once it plays there it is never paused and played again.
TEST_F(ReceiverSessionTest, AMovieOpenedAlreadyRoutedPlaysOnTheTVWithoutALocalStartOrAPause)
{
    if (!test::MediaFixtures::available())
        GTEST_SKIP() << "ffmpeg is not installed, so there is no movie to play";
    movie = movieWithKeyFramesEvery(25);
    routedSession();
    if (HasFatalFailure())
        return;

    session->open(movie, false);
    ASSERT_TRUE(until([&] { return onTheTV(); }, 60)) << "the handover reaches playing on the double";
    // Past the nudge and the resume checks that follow an adoption.
    until([] { return false; }, 3);
    EXPECT_TRUE(onTheTV());
    EXPECT_EQ(loggedCount("ready, paused"), 0) << "no paused start on this computer first";
    EXPECT_EQ(loggedCount("AirPlay attempt 1: fresh player created"), 1);
    EXPECT_EQ(tv.observed().plays, 1);
    std::vector<double> rates = tv.observed().rates;
    EXPECT_EQ(std::count(rates.begin(), rates.end(), 0.0), 0) << "no pause on the TV";
}

}  // namespace
}  // namespace telvane
