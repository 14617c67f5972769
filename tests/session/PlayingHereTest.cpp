// Playing in the window once "This Computer" is chosen, on virtual time: the play action, the
// controls, the sleep guard and the saved positions work as on a TV, and the movie moves
// between this computer and a TV from where it is.
#include "PlaybackFixture.h"

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

using PlayingHere = PlaybackTest;

TEST_F(PlayingHere, BeforeAChoicePlayOpensTheMenuAfterThisComputerItPlaysHere)
{
    openReady();
    scheduler.runUntilIdle();
    EXPECT_FALSE(session->canControlPlayback());
    session->playAction();
    EXPECT_EQ(anchor->callsOf(pickerCall), 1) << "no choice yet: Play asks where";
    EXPECT_EQ(ownPlayer().timeControlStatus(), Player::TimeControlStatus::paused);

    // Choosing this computer plays the waiting movie at once, as choosing a TV does.
    session->playHere();
    scheduler.runUntilIdle();
    EXPECT_TRUE(session->isPlayingHere());
    EXPECT_EQ(session->player.get(), media->players[0]) << "the window's own player";
    EXPECT_EQ(ownPlayer().timeControlStatus(), Player::TimeControlStatus::playing);
    EXPECT_TRUE(session->isPlaying.get());
    EXPECT_EQ(power->held(), 1) << "the sleep guard holds while it plays";
    EXPECT_TRUE(session->canControlPlayback());
    EXPECT_TRUE(session->canPlayAction());
    EXPECT_TRUE(session->showsLiveFrame());

    // Play now pauses and plays here; the menu stays shut.
    session->playAction();
    scheduler.runUntilIdle();
    EXPECT_EQ(ownPlayer().timeControlStatus(), Player::TimeControlStatus::paused);
    EXPECT_EQ(power->held(), 0);
    session->playAction();
    scheduler.runUntilIdle();
    EXPECT_EQ(ownPlayer().timeControlStatus(), Player::TimeControlStatus::playing);
    EXPECT_EQ(anchor->callsOf(pickerCall), 1);

    // Skips and seeks reach the local player.
    ownPlayer().setTime(200);
    ownPlayer().tick();
    session->seek(session->currentTime.get() - 10);
    ASSERT_FALSE(ownPlayer().seeks.empty());
    EXPECT_DOUBLE_EQ(ownPlayer().seeks.back().time, 190);
    EXPECT_TRUE(session->isSeeking.get());
    ownPlayer().completeSeek();
    scheduler.runUntilIdle();
    EXPECT_FALSE(session->isSeeking.get());
}

TEST_F(PlayingHere, ChosenWhilePreparingItStartsHereWhenReadyFromTheSavedPosition)
{
    savePosition(movie, 754.2);
    session->open(movie, false);
    EXPECT_TRUE(session->canPlayAction()) << "no choice yet: Play opens the menu";
    session->playHere();
    // Like a TV chosen while preparing: it starts there when ready, Play has nothing to ask.
    EXPECT_FALSE(session->canPlayAction());
    session->playAction();
    EXPECT_EQ(anchor->callsOf(pickerCall), 0);

    scheduler.advance(1);
    ASSERT_TRUE(session->playback());
    scheduler.runUntilIdle();
    EXPECT_FALSE(session->handingOverTo.get());
    EXPECT_EQ(ownPlayer().currentItem()->file(), prepared);
    ASSERT_FALSE(ownPlayer().seeks.empty());
    EXPECT_DOUBLE_EQ(ownPlayer().seeks.front().time, 754.2);
    EXPECT_EQ(ownPlayer().timeControlStatus(), Player::TimeControlStatus::playing);
}

TEST_F(PlayingHere, ResumeOffersThisComputerAndPlaysThereWithoutTheMenu)
{
    savePosition(movie, 1200);
    store->setString(movie.string(), "lastMovie");
    session->lastMovie = Session::loadLastMovie(*store);
    session->playHere();
    session->playAction();  // resume
    EXPECT_EQ(anchor->callsOf(pickerCall), 0);
    scheduler.advance(1);
    scheduler.runUntilIdle();
    ASSERT_TRUE(session->playback());
    EXPECT_EQ(ownPlayer().timeControlStatus(), Player::TimeControlStatus::playing);
    ASSERT_FALSE(ownPlayer().seeks.empty());
    EXPECT_DOUBLE_EQ(ownPlayer().seeks.front().time, 1200);
}

TEST_F(PlayingHere, PositionsAreSavedAndTheEndCountsAsFinished)
{
    openReady();
    session->playHere();
    scheduler.runUntilIdle();
    item().setDuration(6000);
    // Every tenth tick saves, as on the TV.
    for (int i = 0; i < 10; ++i)
        ownPlayer().tick(1200);
    EXPECT_EQ(storedPosition(movie), 1200);
    // Pausing keeps where it is.
    ownPlayer().setTime(2500);
    session->playAction();
    scheduler.runUntilIdle();
    EXPECT_EQ(storedPosition(movie), 2500);

    // Within the last minute it is done: no position, finished.
    session->playAction();
    scheduler.runUntilIdle();
    ownPlayer().setTime(5990);
    item().playToEnd();
    ownPlayer().pause();  // it stands at the end
    scheduler.runUntilIdle();
    EXPECT_FALSE(storedPosition(movie));
    EXPECT_EQ(store->objectForKey("finished:" + movie.string()), DefaultsValue(true));
    EXPECT_TRUE(session->playedToEnd.get());

    // Play then starts it again from the beginning, here.
    const auto seeksBefore = ownPlayer().seeks.size();
    session->playAction();
    scheduler.runUntilIdle();
    EXPECT_FALSE(session->playedToEnd.get());
    EXPECT_EQ(ownPlayer().timeControlStatus(), Player::TimeControlStatus::playing);
    EXPECT_EQ(ownPlayer().seeks.size(), seeksBefore) << "from the start: nothing to seek to";
    EXPECT_EQ(anchor->callsOf(pickerCall), 0);
}

TEST_F(PlayingHere, ATVTakesOverFromWhereItPlaysAndThisComputerTakesItBack)
{
    openReady();
    session->playHere();
    scheduler.runUntilIdle();
    ownPlayer().setTime(300);
    ownPlayer().tick();

    // A TV chosen now is the route: the movie goes there from 300 s.
    route("Living Room", "LR");
    EXPECT_FALSE(session->playsHere.get());
    EXPECT_EQ(session->handingOverTo.get(), "Living Room");
    scheduler.advance(1);
    ASSERT_EQ(media->players.size(), 2u);
    FakePlayer& fresh = *media->players[1];
    fresh.fakeItem()->setStatus(PlayerItem::Status::readyToPlay);
    scheduler.advance(0.1);
    ASSERT_FALSE(fresh.seeks.empty());
    EXPECT_DOUBLE_EQ(fresh.seeks.front().time, 300);
    fresh.completeSeek();
    scheduler.runUntilIdle();
    fresh.setExternal(true);
    scheduler.advance(0.5);
    scheduler.runUntilIdle();
    ASSERT_EQ(session->player.get(), media->players[1]);
    EXPECT_TRUE(session->canControlPlayback());
    EXPECT_EQ(ownPlayer().currentItem(), nullptr) << "nothing plays here meanwhile";

    // This computer again, while the TV plays at 420 s: it comes back and plays on here.
    fresh.setTime(420);
    session->playHere();
    route(std::nullopt);
    fresh.setExternal(false);
    scheduler.runUntilIdle();
    EXPECT_TRUE(session->isPlayingHere());
    EXPECT_FALSE(session->handingOverTo.get());
    FakePlayer& here = player();
    ASSERT_NE(here.currentItem(), nullptr);
    ASSERT_FALSE(here.seeks.empty());
    EXPECT_DOUBLE_EQ(here.seeks.back().time, 420);
    EXPECT_EQ(here.timeControlStatus(), Player::TimeControlStatus::playing);
    EXPECT_TRUE(session->canControlPlayback());
    EXPECT_EQ(media->players.size(), 2u) << "no handover: the current player plays here";
}

TEST_F(PlayingHere, APausedTVComesBackPaused)
{
    onAppleTV();
    player().setTime(500);
    session->togglePlayPause();
    scheduler.runUntilIdle();
    ASSERT_FALSE(session->isPlaying.get());
    session->playHere();
    route(std::nullopt);
    player().setExternal(false);
    scheduler.runUntilIdle();
    EXPECT_TRUE(session->isPlayingHere());
    EXPECT_EQ(player().timeControlStatus(), Player::TimeControlStatus::paused);
    ASSERT_FALSE(player().seeks.empty());
    EXPECT_DOUBLE_EQ(player().seeks.back().time, 500);
    EXPECT_TRUE(session->canControlPlayback()) << "Play plays it here";
}

}  // namespace
}  // namespace telvane::test
