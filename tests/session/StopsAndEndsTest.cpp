// How a movie stops on virtual time: every kind of stop keeps the position it stopped at, a
// stop or another start ends a handover under way at once, the end of the movie on the TV is
// an end and not a failure, and a handover goes on from the position asked for.
#include "PlaybackFixture.h"

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

using StopsAndEnds = PlaybackTest;

constexpr double shortMovie = 90;

// The fresh player of the handover under way has just been made (and plays when it had no
// position to seek to first).
FakePlayer& handoverPlayer(FakeMedia& media) { return *media.players.back(); }

TEST_F(StopsAndEnds, EveryStopKeepsThePositionAfterASeekAndTheNextPlayResumesThere)
{
    const fs::path other = dir.write("Other.mkv", "other");
    const struct {
        const char* name;
        std::function<void()> stop;
    } cases[] = {
        {"stop, Ctrl-C, closing the window", [this] { session->close(); }},
        {"quitting", [] { Lifecycle::willTerminate(); }},
        {"the TV's own stop", [this] {
            player().setExternal(false);
            player().pause();
        }},
        {"cancel", [this] { session->cancel(); }},
        {"another movie", [this, other] { session->open(other, false); }},
    };
    media->onItem = [](FakeItem& item) { item.setStatus(PlayerItem::Status::readyToPlay); };
    route("Living Room", "LR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openReady();
        scheduler.advance(1);
        handoverPlayer(*media).completeSeek();  // the pre-seek to the saved position, if any
        scheduler.runUntilIdle();
        handoverPlayer(*media).setExternal(true);
        scheduler.advance(0.5);
        scheduler.runUntilIdle();
        ASSERT_TRUE(session->canControlPlayback());
        item().setDuration(shortMovie);

        session->seek(40);
        player().completeSeek();
        scheduler.advance(3);
        player().setTime(43.2);
        c.stop();
        scheduler.runUntilIdle();
        EXPECT_EQ(storedPosition(movie), 43.2) << "half a short movie is not the end of it";
        EXPECT_FALSE(store->objectForKey("finished:" + movie.lexically_normal().string()));

        if (session->preparation())
            scheduler.advance(1);  // the other movie is ready: back to this one
        openReady();
        EXPECT_DOUBLE_EQ(session->currentTime.get(), 43.2) << "the next play starts where it stopped";
        scheduler.advance(1);
        ASSERT_FALSE(handoverPlayer(*media).seeks.empty());
        EXPECT_DOUBLE_EQ(handoverPlayer(*media).seeks[0].time, 43.2);
        session->close();
        scheduler.advance(30);
    }
}

TEST_F(StopsAndEnds, TheLastTenthOfAShortMovieAndTheLastMinuteOfALongOneAreItsEnd)
{
    const struct {
        double duration, time;
        bool finished;
    } cases[] = {{90, 80, false}, {90, 81.5, true}, {6000, 5940, false}, {6000, 5941, true}};
    onAppleTV();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        item().setDuration(c.duration);
        session->rememberPosition(c.time);
        EXPECT_EQ(storedPosition(movie).has_value(), !c.finished);
        EXPECT_EQ(store->objectForKey("finished:" + movie.lexically_normal().string()).has_value(), c.finished);
    }
}

TEST_F(StopsAndEnds, WhatEndsAHandoverEndsItAtOnce)
{
    const fs::path other = dir.write("Other.mkv", "other");
    const struct {
        const char* name;
        std::function<void()> act;
    } cases[] = {
        {"another movie", [this, other] { session->open(other, false); }},
        {"cancel", [this] { session->cancel(); }},
        {"closing the window, Ctrl-C", [this] { session->close(); }},
        {"quitting", [] { Lifecycle::willTerminate(); }},
    };
    route("Living Room", "LR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openReady();
        scheduler.advance(1.5);
        FakePlayer& fresh = handoverPlayer(*media);
        ASSERT_EQ(session->handingOverTo.get(), "Living Room");
        ASSERT_EQ(fresh.timeControlStatus(), Player::TimeControlStatus::playing) << "the receiver is starting";
        std::int64_t generation = session->swapGeneration;

        c.act();
        EXPECT_NE(session->swapGeneration, generation);
        EXPECT_FALSE(session->handingOverTo.get());
        EXPECT_EQ(fresh.currentItem(), nullptr) << "emptied, which tells the receiver to stop";
        EXPECT_EQ(fresh.timeControlStatus(), Player::TimeControlStatus::paused);

        fresh.setExternal(true);  // the receiver got going meanwhile: too late
        scheduler.advance(0.5);
        EXPECT_NE(session->player.get().get(), &fresh) << "never adopted";
        if (c.name == std::string("another movie")) {
            EXPECT_TRUE(session->preparation() || session->handingOverTo.get());
            scheduler.advance(30);
            ASSERT_TRUE(session->player.get()->currentItem());
            EXPECT_EQ(session->player.get()->currentItem()->file(), dir / "Other.mp4")
                << "the player the window ends with plays the other movie";
        }
        EXPECT_EQ(fresh.plays, 1);
        scheduler.advance(30);
    }
}

TEST_F(StopsAndEnds, ClosingTheWindowDuringAHandoverLetsTheSessionGo)
{
    savePosition(movie, 754);
    media->onItem = [](FakeItem& item) { item.setStatus(PlayerItem::Status::readyToPlay); };
    openReady();
    ownPlayer().completeSeek();
    route("Living Room", "LR");
    scheduler.advance(1);
    FakePlayer& fresh = handoverPlayer(*media);
    ASSERT_EQ(fresh.seeks.size(), 1u) << "waiting for its pre-seek to land";

    std::weak_ptr<Session> weak = session;
    session->close();
    session.reset();
    fresh.completeSeek(false);  // an emptied player's seek is superseded
    scheduler.runUntilIdle();
    EXPECT_TRUE(weak.expired()) << "the handover no longer holds the window's Session";
    EXPECT_EQ(fresh.plays, 0);
}

TEST_F(StopsAndEnds, TheEndOnTheTVIsAnEndNotAFailure)
{
    onAppleTV();
    FakePlayer& tv = player();
    item().setDuration(shortMovie);
    session->rememberPosition(50);
    ASSERT_TRUE(storedPosition(movie));
    scheduler.advance(10);  // past the nudges after the handover
    tv.setTime(88.7);
    int plays = tv.plays;
    log.clear();

    // The receiver's session ends with the movie: the player stands paused where it ended.
    item().playToEnd();
    tv.setExternal(false);
    tv.pause();
    scheduler.advance(5);
    EXPECT_TRUE(session->playedToEnd.get());
    EXPECT_FALSE(session->isStalled()) << "nothing says the TV failed";
    EXPECT_FALSE(session->isOnAppleTV.get());
    EXPECT_TRUE(session->canPlayAction());
    EXPECT_FALSE(storedPosition(movie)) << "the resume memory forgets it";
    EXPECT_TRUE(store->objectForKey("finished:" + movie.lexically_normal().string()));
    EXPECT_EQ(loggedCount("re-attaching"), 0);
    EXPECT_EQ(loggedCount("stalled"), 0);
    EXPECT_TRUE(logged("notice: played to the end: Film.mp4 on Living Room"));
    EXPECT_EQ(tv.plays, plays) << "nothing plays the last second again";

    // Play again: from the beginning on the TV.
    session->playAction();
    EXPECT_EQ(session->handingOverTo.get(), "Living Room");
    EXPECT_DOUBLE_EQ(session->currentTime.get(), 0);
    EXPECT_FALSE(session->playedToEnd.get());
    scheduler.advance(1);
    EXPECT_TRUE(handoverPlayer(*media).seeks.empty()) << "no start position";
}

TEST_F(StopsAndEnds, AHandoverGoesOnFromThePositionAskedForNotWhereTheKeyFrameSeekLanded)
{
    savePosition(movie, 33);
    media->onItem = [](FakeItem& item) {
        item.setStatus(PlayerItem::Status::readyToPlay);
        item.setDuration(shortMovie);
    };
    openReady();
    ASSERT_EQ(ownPlayer().seeks.size(), 1u);
    EXPECT_EQ(ownPlayer().seeks[0].after, MediaTime::infinity) << "a key-frame seek here";
    ownPlayer().completeSeek();
    ownPlayer().setTime(40);  // the next key frame
    ownPlayer().tick();
    EXPECT_DOUBLE_EQ(session->currentTime.get(), 40);


    route("Living Room", "LR");
    EXPECT_DOUBLE_EQ(session->currentTime.get(), 33);
    scheduler.advance(1);
    FakePlayer& fresh = handoverPlayer(*media);
    ASSERT_EQ(fresh.seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(fresh.seeks[0].time, 33);
    EXPECT_EQ(fresh.seeks[0].before, 0);
    EXPECT_EQ(fresh.seeks[0].after, 0);

    // Nor is the landing kept when the window closes before the movie ever played.
    route(std::nullopt);
    ownPlayer().completeSeek();
    ownPlayer().setTime(40);
    session->close();
    EXPECT_EQ(storedPosition(movie), 33);
}

}  // namespace
}  // namespace telvane::test
