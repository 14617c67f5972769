// Starting playback in the window's own player, and the observers of the adopted player: the
// periodic tick, playing and paused, external playback, and item failures.
#include "PlaybackFixture.h"

#include <cmath>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

using PlayerAdoption = PlaybackTest;

// Nothing is opened here: the checks read what creating the session leaves behind. The output
// context has been set exactly once, and there is no item until a movie is ready.
TEST_F(PlayerAdoption, CreationMakesThePlayerBoundToTheWindowsRoute)
{
    ASSERT_EQ(media->players.size(), 1u);
    EXPECT_EQ(session->player.get(), media->players[0]);
    EXPECT_TRUE(ownPlayer().allowsExternalPlayback);
    EXPECT_EQ(ownPlayer().actionAtItemEnd, Player::ActionAtItemEnd::pause);
    EXPECT_TRUE(ownPlayer().preventsDisplaySleep);
    EXPECT_EQ(ownPlayer().outputContexts, (std::vector<std::shared_ptr<RuntimeObject>>{session->airplay->context}));
    EXPECT_EQ(ownPlayer().currentItem(), nullptr);
}

TEST_F(PlayerAdoption, AReadyMovieWaitsPausedAtItsSavedPosition)
{
    // Saved under the path of the opened movie, while the item below plays the prepared file.
    // Positions belong to the source, whatever file it is played from.
    savePosition(movie, 754.2);
    openReady();
    EXPECT_EQ(session->player.get(), media->players[0]) << "the window's own player, no handover";
    ASSERT_EQ(media->items.size(), 1u);
    EXPECT_EQ(ownPlayer().currentItem(), media->items[0]);
    EXPECT_EQ(media->items[0]->file(), prepared);
    ASSERT_EQ(ownPlayer().seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(ownPlayer().seeks[0].time, 754.2);
    // The tolerance is one-sided: the seek may land later than 754.2, up to any distance, but not
    // earlier.
    EXPECT_EQ(ownPlayer().seeks[0].before, 0);
    EXPECT_EQ(ownPlayer().seeks[0].after, MediaTime::infinity);
    EXPECT_EQ(ownPlayer().plays, 0);
    // The session shows the target at once, although the player itself still reports 0, as the
    // resume check finds below.
    EXPECT_DOUBLE_EQ(session->currentTime.get(), 754.2);
    EXPECT_TRUE(logged("notice: ready, paused Film.mp4 on this computer from 754s external=false"));
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].at, 754.2);

    // The resume check runs: the player is still at 0 three seconds later.
    scheduler.advance(3);
    EXPECT_TRUE(logged("notice: resume drifted: at 0s, wanted 754s; seeking back"));
}

TEST_F(PlayerAdoption, TheStartPositionDecidesTheSeekAndTheResumeCheck)
{
    // Seeking and checking have different limits: 0.5 does neither and is logged as 0s, 5 and 10
    // seek without a later check, and 40 does both. The value goes straight to startPlayback, so
    // starts of ten seconds or less, which savedPosition would drop, can be tried too.
    const struct {
        std::optional<double> at;
        bool seeks;
        bool checksResume;
        const char* from;
    } cases[] = {
        {std::nullopt, false, false, "0s"},
        {0.5, false, false, "0s"},
        {5, true, false, "5s"},
        {10, true, false, "10s"},
        {40, true, true, "40s"},
    };
    openReady();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        log.clear();
        // One player serves all the cases and its list of seeks keeps growing, so only the
        // difference counts. It is taken right after the start, before the drift check of the 40 s
        // case can seek back.
        std::size_t seeksBefore = ownPlayer().seeks.size();
        session->startPlayback(prepared, movie, c.at, false);
        EXPECT_EQ(ownPlayer().seeks.size() - seeksBefore, c.seeks ? 1u : 0u);
        EXPECT_TRUE(logged(std::string("notice: ready, paused Film.mp4 on this computer from ") + c.from +
            " external=false"));
        scheduler.advance(3);
        EXPECT_EQ(loggedCount("resume drifted"), c.checksResume ? 1 : 0);
        // Anything still scheduled by this case runs out here, so that it cannot log into the next
        // one.
        scheduler.advance(10);
    }
}

TEST_F(PlayerAdoption, TicksMoveThePositionAndSaveEveryTenthAcrossMovies)
{
    openReady();
    item().setDuration(6000);
    ownPlayer().play();
    // The session hears of the player's change through the main loop, so isPlaying is only right
    // after the loop has run.
    scheduler.runUntilIdle();
    ASSERT_TRUE(session->isPlaying.get());

    // Nine ticks, at 101 to 109 seconds: one short of the save, so the position is shown but not
    // yet stored.
    for (int i = 1; i <= 9; ++i)
        ownPlayer().tick(100 + i);
    EXPECT_DOUBLE_EQ(session->currentTime.get(), 109);
    EXPECT_DOUBLE_EQ(session->duration.get(), 6000);
    EXPECT_EQ(storedPosition(movie), std::nullopt);
    ownPlayer().tick(std::nan(""));  // not counted
    EXPECT_EQ(session->ticks, 9);
    ownPlayer().tick(110);
    EXPECT_EQ(storedPosition(movie), 110.0);

    // The count goes on with the next movie: its first save is at the 20th tick overall.
    fs::path other = dir.write("Other.mkv", "other");
    // Ten ticks are counted so far. These five make 15, the four after the next opening make 19,
    // and the single one after those is the 20th, which saves 300.
    for (int i = 0; i < 5; ++i)
        ownPlayer().tick(200);
    openReady(other);
    item().setDuration(6000);
    for (int i = 0; i < 4; ++i)
        ownPlayer().tick(300);
    EXPECT_EQ(storedPosition(other), std::nullopt);
    ownPlayer().tick(300);
    EXPECT_EQ(session->ticks, 20);
    EXPECT_EQ(storedPosition(other), 300.0);

    // While seeking the shown position stays on the target.
    session->isSeeking = true;
    ownPlayer().tick(400);
    EXPECT_DOUBLE_EQ(session->currentTime.get(), 300);
}

TEST_F(PlayerAdoption, APosterIsCapturedEveryHundredTwentiethTickWhilePlaying)
{
    // Captures take no virtual time here, so letting the loop run idle is enough to finish one.
    captureSeconds = 0;
    openReady();
    scheduler.runUntilIdle();
    captures.clear();  // the early one while preparing
    session->poster = nullptr;
    ownPlayer().play();
    scheduler.runUntilIdle();
    // These are ticks 1 to 119 of the session. The 120th comes at 61 instead of 60, so the
    // captured time shows which tick caused the capture.
    for (int i = 1; i < 120; ++i)
        ownPlayer().tick(60);
    scheduler.runUntilIdle();
    EXPECT_TRUE(captures.empty());
    ownPlayer().tick(61);
    scheduler.runUntilIdle();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].at, 61.0);
    scheduler.runUntilIdle();

    // Not under 5 seconds, and not while paused.
    for (int i = 0; i < 120; ++i)
        ownPlayer().tick(4);
    // Tick 240 has just come at 4 seconds, which is too early. Tick 360, below, comes at 300
    // seconds, so only the pause can hold that capture back.
    ownPlayer().setStatus(Player::TimeControlStatus::paused);
    ownPlayer().setTime(0);  // a pause at 0 captures nothing either
    scheduler.runUntilIdle();
    for (int i = 0; i < 120; ++i)
        ownPlayer().tick(300);
    scheduler.runUntilIdle();
    EXPECT_EQ(captures.size(), 1u);
}

TEST_F(PlayerAdoption, PausingSavesAndCapturesFromFiveAndTenSeconds)
{
    // A pause captures from five seconds and saves from ten: 3 is under both limits, 7 lies
    // between them and gives a picture but no position, and 754 gives both.
    const struct {
        double time;
        bool saves;
        bool captures;
    } cases[] = {{3, false, false}, {7, false, true}, {754, true, true}};
    captureSeconds = 0;
    openReady();
    item().setDuration(6000);
    scheduler.runUntilIdle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        captures.clear();
        // A position left in the store would pass for a save made by this case.
        store->removeObject("position:" + movie.string());
        ownPlayer().play();
        scheduler.runUntilIdle();
        EXPECT_EQ(power->held(), 1) << "the sleep guard follows playing";
        ownPlayer().setTime(c.time);
        ownPlayer().pause();
        scheduler.runUntilIdle();
        EXPECT_FALSE(session->isPlaying.get());
        EXPECT_EQ(power->held(), 0);
        EXPECT_EQ(storedPosition(movie).has_value(), c.saves);
        EXPECT_EQ(captures.size(), c.captures ? 1u : 0u);
    }
    // This counts every hold ever taken, while held() counts those still open: three cases, one
    // hold each, all released.
    EXPECT_EQ(power->holds, 3);
}

TEST_F(PlayerAdoption, AWindowClosedWhilePlayingStopsKeepingTheComputerAwake)
{
    openReady();
    ownPlayer().play();
    scheduler.runUntilIdle();
    ASSERT_EQ(power->held(), 1);
    // Destroying the session has to release the hold by itself, since no pause was reported before
    // it.
    session.reset();
    EXPECT_EQ(power->held(), 0);
    // The player is reached through the media object, which keeps it alive after the session is
    // gone.
    ownPlayer().pause();  // a late report finds no session
    scheduler.advance(10);
    EXPECT_EQ(power->holds, 1);
}

TEST_F(PlayerAdoption, OnAppleTVFallsOnlyAfterASecondWithoutExternalPlayback)
{
    onAppleTV();
    FakePlayer& tv = player();
    tv.setExternal(false);
    scheduler.advance(0.99);
    EXPECT_TRUE(session->isOnAppleTV.get());
    tv.setExternal(true);
    // External playback came back at 0.99 s, and this step ends at 1.01 s, past the moment the
    // first loss would have counted. The return must therefore have cancelled the wait.
    scheduler.advance(0.02);
    EXPECT_TRUE(session->isOnAppleTV.get()) << "it came back within the second";

    // A new loss starts a full second of its own; nothing carries over from the first.
    tv.setExternal(false);
    scheduler.advance(1);
    EXPECT_FALSE(session->isOnAppleTV.get());
    EXPECT_TRUE(logged("notice: externalPlayback false"));
    EXPECT_TRUE(logged("notice: externalPlayback true"));
}

TEST_F(PlayerAdoption, AFailedItemFailsTheReadyMovie)
{
    // A failure arrives either as an item status or as a stop before the end. The player's error
    // text becomes the message, and without an error a general sentence takes its place. A case
    // with byStatus set must have an error, because the log check below dereferences it.
    const struct {
        const char* name;
        bool forced;
        bool byStatus;
        std::optional<PlayerError> error;
        std::string message;
    } cases[] = {
        {"status, after a normal open", false, true, PlayerError{"The file is damaged."}, "The file is damaged."},
        {"end, after a re-encode", true, false, std::nullopt, "The movie stopped unexpectedly."},
        {"end with an error", false, false, PlayerError{"Read error"}, "Read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        session->open(movie, c.forced);
        scheduler.advance(1);
        ASSERT_TRUE(session->playback());
        // Taken before the failure, because stopping playback removes the item from the player.
        FakeItem& failing = item();
        if (c.byStatus)
            failing.setStatus(PlayerItem::Status::failed, c.error);
        else
            failing.failToPlayToEnd(c.error);
        scheduler.runUntilIdle();
        // The last value is the opposite of `forced`: true after a normal open, false once the
        // movie was already re-encoded.
        EXPECT_EQ(session->phase.get(), (Session::Phase{Session::Failure{movie, c.message, !c.forced}}));
        EXPECT_EQ(ownPlayer().currentItem(), nullptr) << "playback stopped";
        EXPECT_EQ(ownPlayer().timeObserverCount(), 0u);
        if (c.byStatus) {
            EXPECT_TRUE(logged("notice: item status 2 error=" + c.error->description));
        }
    }
}

TEST_F(PlayerAdoption, AStaleItemsFailureChangesNothing)
{
    openReady();
    // Held here so that the item can still report after the session has let go of it.
    std::shared_ptr<FakeItem> stale = media->items.back();
    stale->setStatus(PlayerItem::Status::readyToPlay);
    scheduler.runUntilIdle();
    EXPECT_TRUE(logged("notice: item status 1 error=none"));

    session->cancel();
    stale->failToPlayToEnd(PlayerError{"gone"});
    scheduler.runUntilIdle();
    EXPECT_TRUE(session->isIdle());

    session->open(movie, false);
    // The second opening is still preparing, as no virtual time passes. A failure of the old item
    // must not be taken for one of the new movie.
    stale->setStatus(PlayerItem::Status::failed, PlayerError{"gone"});
    scheduler.runUntilIdle();
    EXPECT_TRUE(session->preparation());
}

TEST_F(PlayerAdoption, OnlyTheCurrentPlayerIsObserved)
{
    openReady();
    EXPECT_EQ(ownPlayer().timeObserverCount(), 1u);
    // A second start on the same player without a stop in between; an observer left from the first
    // would make the count 2 and count every tick twice.
    session->startPlayback(prepared, movie, std::nullopt, false);
    EXPECT_EQ(ownPlayer().timeObserverCount(), 1u) << "the old observer was removed first";

    session->stopPlayback();
    EXPECT_EQ(ownPlayer().timeObserverCount(), 0u);
    EXPECT_EQ(ownPlayer().currentItem(), nullptr);
    EXPECT_FALSE(session->timeObserver);
    EXPECT_TRUE(session->playerObservers.empty());
    EXPECT_TRUE(session->itemObservers.empty());
    EXPECT_FALSE(session->itemNotification);
    int ticksBefore = static_cast<int>(session->ticks);
    // Any observer left behind would count this tick.
    ownPlayer().tick(100);
    EXPECT_EQ(session->ticks, ticksBefore);
}

TEST_F(PlayerAdoption, QuittingSavesThePlayersPosition)
{
    openReady();
    item().setDuration(6000);
    // No tick carries this time to the session, so the save at quitting has to read it from the
    // player.
    ownPlayer().setTime(1234.5);
    Lifecycle::willTerminate();
    EXPECT_EQ(storedPosition(movie), 1234.5);
}

}  // namespace
}  // namespace telvane::test
