// The handover to an Apple TV on virtual time: both attempts, the pre-seek, overtaking starts,
// and the recovery after it: resume drift, the nudge, re-attaching, the stall pause, the play
// action and the window states.
#include "PlaybackFixture.h"

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

using Handover = PlaybackTest;

// A route picked during preparation changes nothing at first; it is taken up when the movie
// becomes ready. The session then skips the local load and goes straight to the handover, which
// builds a second player while session->player stays on players[0]. That player has to be empty
// meanwhile, and exactly one item may be created, the one the fresh player carries into adoption.
TEST_F(Handover, ARouteChosenWhilePreparingIsUsedWhenReady)
{
    session->open(movie, false);
    route("Living Room", "LR");
    EXPECT_FALSE(session->handingOverTo.get()) << "nothing happens while preparing";
    scheduler.advance(0.5);
    ASSERT_TRUE(session->playback());
    EXPECT_EQ(session->handingOverTo.get(), "Living Room");
    EXPECT_EQ(session->player.get(), media->players[0]) << "the emptied player until adoption";
    EXPECT_EQ(ownPlayer().currentItem(), nullptr);

    scheduler.advance(1);
    ASSERT_EQ(media->players.size(), 2u);
    FakePlayer& fresh = *media->players[1];
    EXPECT_TRUE(fresh.allowsExternalPlayback);
    // The context is attached exactly once, and it is the same object the session's airplay holds,
    // so route and player share one receiver. A second entry here would mean a re-attach, which
    // belongs to the recovery after adoption.
    EXPECT_EQ(fresh.outputContexts, (std::vector<std::shared_ptr<RuntimeObject>>{session->airplay->context}));
    EXPECT_EQ(fresh.currentItem()->file(), prepared);
    EXPECT_EQ(fresh.timeControlStatus(), Player::TimeControlStatus::playing);
    EXPECT_TRUE(logged("notice: AirPlay attempt 1: fresh player created, waiting for external playback"));

    // External at the third look.
    scheduler.advance(1);
    // Going external does not adopt inside the call: the next line still finds the old player, and
    // the switch needs the scheduler to run.
    fresh.setExternal(true);
    EXPECT_EQ(session->player.get(), media->players[0]);
    scheduler.advance(0.5);
    EXPECT_EQ(session->player.get(), media->players[1]);
    EXPECT_EQ(fresh.currentItem(), media->items.back()) << "the item is reused";
    EXPECT_EQ(media->items.size(), 1u) << "routed when ready: no local item";
    EXPECT_TRUE(fresh.seeks.empty()) << "no start position: no seek";
    EXPECT_EQ(fresh.actionAtItemEnd, Player::ActionAtItemEnd::pause);
    EXPECT_TRUE(fresh.preventsDisplaySleep);
    EXPECT_EQ(fresh.timeControlStatus(), Player::TimeControlStatus::playing);
    EXPECT_FALSE(session->handingOverTo.get());
    EXPECT_TRUE(logged("notice: AirPlay attempt 1: external=true type=1 status=0 err=-"));
    EXPECT_TRUE(logged("notice: playing Film.mp4 on Living Room from 0s external=true"));
    scheduler.runUntilIdle();
    EXPECT_TRUE(session->isOnAppleTV.get());
    EXPECT_TRUE(session->canControlPlayback());
    EXPECT_FALSE(session->isStalled());
    EXPECT_FALSE(session->showsLiveFrame());
}

TEST_F(Handover, TheFreshPlayerIsAdoptedWhenItGoesExternalNotAtTheNextLook)
{
    openReady();
    route("Living Room", "LR");
    scheduler.advance(1);
    ASSERT_EQ(media->players.size(), 2u);
    FakePlayer& fresh = *media->players[1];
    ASSERT_EQ(fresh.plays, 1);

    scheduler.advance(0.7);  // between the first look and the second
    EXPECT_EQ(session->player.get(), media->players[0]);
    fresh.setExternal(true);
    // Runs the work that is already due, without moving on to the next look.
    scheduler.runUntilIdle();
    EXPECT_EQ(session->player.get(), media->players[1]) << "adopted at once";
    EXPECT_FALSE(session->handingOverTo.get());
    EXPECT_TRUE(session->canControlPlayback());
    EXPECT_TRUE(logged("notice: AirPlay attempt 1: external=true type=1 status=0 err=-"));
    // It already plays on the TV: neither paused nor told to play again.
    EXPECT_EQ(fresh.pauses, 0);
    EXPECT_EQ(fresh.plays, 1);
    EXPECT_EQ(fresh.timeControlStatus(), Player::TimeControlStatus::playing);
    // Ten seconds cover the nudge's looks after adoption and would also bring on a second attempt
    // if the first task had not ended with the adoption.
    scheduler.advance(10);  // the nudge finds it playing
    EXPECT_EQ(fresh.pauses, 0);
    EXPECT_EQ(fresh.plays, 1);
    EXPECT_EQ(loggedCount("AirPlay attempt 2"), 0);
}

// Nothing may see the handover over while the movie is not yet on the TV: a live stream that
// is complete by then would join its segments while the TV starts reading them.
TEST_F(Handover, TheMovieIsOnTheTVAtTheMomentTheHandoverEnds)
{
    openReady();
    route("Living Room", "LR");
    // An optional tells three outcomes apart: the end was never observed, it came with the movie
    // on the TV, or it came too early.
    std::optional<bool> onTVWhenOver;
    Subscription watching = session->handingOverTo.observe([&] {
        // The flag is sampled inside the observer, at the change itself. Checking it after
        // runUntilIdle would also pass if isOnAppleTV were set a step after the name was cleared,
        // which is the order this test forbids. Changes that set a name are ignored.
        if (!session->handingOverTo.get())
            onTVWhenOver = session->isOnAppleTV.get();
    });
    scheduler.advance(1);
    media->players.back()->setExternal(true);
    scheduler.runUntilIdle();
    ASSERT_TRUE(onTVWhenOver.has_value());
    EXPECT_TRUE(*onTVWhenOver);
}

// Readiness has to read the route itself instead of relying on the last poll, or the movie would
// first load here and then be moved. It also has to record what it read, or the next poll would
// report the same device as a new route and begin a second handover.
TEST_F(Handover, ARouteChosenJustBeforeTheMovieIsReadyIsTakenWithoutWaitingForThePoll)
{
    scheduler.advance(0.25);  // the route's polls fall a quarter second away from the end
    session->open(movie, false);
    scheduler.advance(0.9);
    // The device appears 0.25 + 0.9 = 1.15 s into the test, and the movie is ready by 1.25 s,
    // before the next poll can see the device. It is set on the context directly, so that the test
    // controls the exact moment.
    context()->setDevice(std::make_shared<FakeDevice>("Living Room", "LR"));
    scheduler.advance(0.1);
    ASSERT_TRUE(session->playback());
    EXPECT_EQ(session->handingOverTo.get(), "Living Room") << "the handover starts when the movie is ready";
    EXPECT_TRUE(media->items.empty()) << "nothing is loaded on this computer";
    EXPECT_EQ(loggedCount("ready, paused"), 0);

    scheduler.advance(1);
    ASSERT_EQ(media->players.size(), 2u);
    media->players[1]->setExternal(true);
    scheduler.runUntilIdle();
    EXPECT_EQ(session->player.get(), media->players[1]);
    EXPECT_EQ(media->items.size(), 1u) << "the handover's item alone";
    EXPECT_EQ(loggedCount("AirPlay route"), 1) << "the next poll finds nothing new";
    scheduler.advance(1);
    EXPECT_EQ(loggedCount("AirPlay route"), 1);
}

// The timeline from the start of the handover: attempt 1 has given up by 9 s, the player of
// attempt 2 exists by 11 s, and at 19 s that player is adopted although it never went external.
// From there the recovery takes over: a re-attach, then the pause for a stall.
TEST_F(Handover, TwoAttemptsWithoutExternalPlaybackTakeNineteenSecondsThenStall)
{
    // With no answer about the playback type, the attempt lines have to show type=-1 and still be
    // logged.
    media->playersAnswerPlaybackType = false;
    openReady();
    context()->setDevice(std::make_shared<FakeDevice>("Living Room", "LR"));
    scheduler.advance(0.5);
    ASSERT_EQ(session->handingOverTo.get(), "Living Room");
    // The start is taken after the poll has found the device, so the half second spent on the poll
    // does not count towards the 19 s.
    const double start = scheduler.now();

    scheduler.advance(9);
    EXPECT_TRUE(logged("notice: AirPlay attempt 1: external=false type=-1 status=0 err=-"));
    ASSERT_EQ(media->players.size(), 2u);
    EXPECT_EQ(media->players[1]->currentItem(), nullptr) << "attempt 1's player is dropped";
    EXPECT_EQ(media->players[1]->timeControlStatus(), Player::TimeControlStatus::paused);

    scheduler.advance(2);
    ASSERT_EQ(media->players.size(), 3u);
    EXPECT_TRUE(logged("notice: AirPlay attempt 2: fresh player created, waiting for external playback"));
    // The clock stands at start + 11 here, so this advances 7.99 s to 18.99 s, just short of the
    // adoption; the next 0.01 s reaches it.
    scheduler.advance(start + 19 - scheduler.now() - 0.01);
    EXPECT_EQ(session->player.get(), media->players[0]);
    scheduler.advance(0.01);
    EXPECT_EQ(session->player.get(), media->players[2]) << "adopted anyway";
    EXPECT_FALSE(session->handingOverTo.get());
    EXPECT_TRUE(logged("notice: AirPlay attempt 2: external=false type=-1 status=0 err=-"));

    // It reports no external playback at once: re-attached after 0.05 s, paused 3 s later.
    FakePlayer& adopted = *media->players[2];
    scheduler.advance(0.04);
    EXPECT_EQ(adopted.outputContexts.size(), 1u);
    scheduler.advance(0.01);
    EXPECT_TRUE(logged("notice: re-attaching output context"));
    EXPECT_EQ(adopted.outputContexts.size(), 2u);
    EXPECT_EQ(adopted.outputContexts.back(), session->airplay->context);

    // This reaches 0.05 + 2.9 = 2.95 s after adoption and the next step 3.0 s, so the stall limit
    // runs from the adoption and the re-attach does not restart it.
    scheduler.advance(2.9);
    EXPECT_EQ(adopted.timeControlStatus(), Player::TimeControlStatus::playing);
    scheduler.advance(0.05);
    EXPECT_TRUE(logged("notice: stalled: Living Room did not take the video; paused"));
    EXPECT_EQ(adopted.timeControlStatus(), Player::TimeControlStatus::paused);
    scheduler.runUntilIdle();
    EXPECT_TRUE(session->isStalled());
    EXPECT_TRUE(session->showsLiveFrame());
    EXPECT_FALSE(session->canControlPlayback());
    EXPECT_TRUE(session->canPlayAction());
}

// The item of the fresh player never becomes ready, so the pre-seek is given up after 5 s with
// landed=false and no seek is sent. The attempt goes on regardless. The adoption trusts the
// pre-seek and does not seek, which leaves the resume check as the one step that brings the movie
// back to its position.
TEST_F(Handover, ThePreSeekWaitsForTheItemAndIsSkippedWhenItNeverGetsReady)
{
    savePosition(movie, 754.2);
    openReady();
    ownPlayer().completeSeek();  // at 754.2 on this computer
    route("Living Room", "LR");
    ASSERT_TRUE(session->handingOverTo.get());
    scheduler.advance(1);
    FakePlayer& first = *media->players.back();
    // The player was made at the end of the previous second, so this is 4.9 s into the wait, and
    // the next 0.1 s completes its 5 s.
    scheduler.advance(4.9);
    EXPECT_EQ(loggedCount("pre-seek"), 0);
    scheduler.advance(0.1);
    EXPECT_TRUE(logged("notice: AirPlay attempt 1: pre-seek to 754s landed=false at 0s"));
    EXPECT_TRUE(first.seeks.empty());
    first.setExternal(true);
    scheduler.advance(0.5);
    ASSERT_EQ(session->player.get(), media->players.back());
    EXPECT_TRUE(player().seeks.empty()) << "already sought: the adoption seeks no more";

    // The resume check sees the player far before the target and seeks back.
    scheduler.advance(3);
    EXPECT_TRUE(logged("notice: resume drifted: at 0s, wanted 754s; seeking back"));
    ASSERT_EQ(player().seeks.size(), 1u);
    // Zero tolerance on both sides asks for the exact position, not for a nearby keyframe.
    EXPECT_EQ(player().seeks[0].before, 0);
    EXPECT_EQ(player().seeks[0].after, 0);
}

TEST_F(Handover, APreSeekOnAReadyItemWaitsForItsLanding)
{
    openReady();
    // Saved after the movie was opened, so the first handover still starts from 0 and the position
    // comes into play with the retry.
    savePosition(movie, 1800);
    session->retryHandover();  // not routed: nothing
    EXPECT_FALSE(session->handingOverTo.get());

    // Marks items as ready when they are made, so a pre-seek can be sent without the wait of up to
    // 5 s.
    media->onItem = [](FakeItem& item) { item.setStatus(PlayerItem::Status::readyToPlay); };
    route("Living Room", "LR");
    ownPlayer().setTime(0);
    scheduler.advance(1);
    // The route change started from the local position 0: no pre-seek. Retry from the saved one.
    media->players.back()->setExternal(true);
    scheduler.advance(0.5);
    scheduler.runUntilIdle();
    // At 2 s the player counts as never having got going, so the retry takes the saved 1800
    // instead of 2.
    player().setTime(2);
    session->isOnAppleTV = false;
    session->retryHandover();
    EXPECT_DOUBLE_EQ(session->currentTime.get(), 1800);
    scheduler.advance(1);
    FakePlayer& fresh = *media->players.back();
    ASSERT_EQ(fresh.seeks.size(), 1u);
    EXPECT_EQ(fresh.seeks[0].time, 1800);
    EXPECT_EQ(fresh.seeks[0].before, 0);
    EXPECT_EQ(fresh.seeks[0].after, 0);
    // Play is held back until the seek reports its end. Playing earlier would show the beginning
    // of the movie on the TV before the jump.
    scheduler.advance(3);
    EXPECT_EQ(fresh.plays, 0) << "it waits for the seek";
    fresh.completeSeek(true);
    scheduler.runUntilIdle();
    EXPECT_TRUE(logged("notice: AirPlay attempt 1: pre-seek to 1800s landed=true at 1800s"));
    EXPECT_EQ(fresh.plays, 1);
}

// A retry normally continues where the player is. A player at 5 s or less is taken as one that
// never reached its start position, so the saved 754 wins; 5 itself still belongs to that case. At
// 600 the player's own position is kept, although the saved one is further on.
TEST_F(Handover, RetryStartsFromTheSavedPositionWhenThePlayerNeverGotGoing)
{
    const struct {
        double playerAt;
        double startsAt;
    } cases[] = {{2, 754}, {5, 754}, {600, 600}};
    savePosition(movie, 754);
    openReady();
    route("Living Room", "LR");
    scheduler.advance(1);
    media->players.back()->setExternal(true);
    scheduler.advance(0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playerAt);
        // Long enough for the previous case to settle: up to 5 s of waiting for an item that is
        // not ready, then the resume checks 3 s and 8 s after adoption, about 13 s together. None
        // of that may still be pending when this case sets its time.
        scheduler.advance(20);
        ASSERT_FALSE(session->handingOverTo.get());
        player().setTime(c.playerAt);
        session->retryHandover();
        EXPECT_EQ(session->handingOverTo.get(), "Living Room");
        EXPECT_DOUBLE_EQ(session->currentTime.get(), c.startsAt);
        scheduler.advance(1);
        media->players.back()->setExternal(true);
        scheduler.advance(0.5);
    }
}

// Returning to this computer has to end the handover at once instead of at its next look. Its task
// is suspended in the pre-seek wait, so it must notice when it wakes that a newer start has
// replaced it, and then neither play nor adopt its player.
TEST_F(Handover, ChoosingThisComputerDuringAHandoverRetiresItAtOnce)
{
    savePosition(movie, 754);
    openReady();
    ownPlayer().completeSeek();
    route("Living Room", "LR");
    scheduler.advance(1);
    ASSERT_EQ(media->players.size(), 2u);
    FakePlayer& fresh = *media->players[1];  // waiting for its item before the pre-seek
    // Cleared so that the lines expected below can come from nothing but the local start and the
    // end of the handover, not from openReady.
    log.clear();

    route(std::nullopt);  // the local start overtakes it
    EXPECT_EQ(session->player.get(), media->players[0]);
    EXPECT_TRUE(logged("notice: ready, paused Film.mp4 on this computer from 754s external=false"))
        << "the position shown is kept while the emptied player has none";
    EXPECT_FALSE(session->handingOverTo.get()) << "no handover is under way any more";
    EXPECT_EQ(fresh.currentItem(), nullptr) << "its fresh player is emptied, which stops a receiver";
    EXPECT_TRUE(logged("notice: AirPlay handover to Living Room ended before adoption"));
    // Longer than the 19 s of two full attempts, so a task that had survived would have shown
    // itself by now.
    scheduler.advance(30);
    EXPECT_EQ(fresh.plays, 0);
    EXPECT_FALSE(session->handingOverTo.get());
    EXPECT_EQ(session->player.get(), media->players[0]) << "never adopted";
    EXPECT_EQ(loggedCount("AirPlay attempt 1: external"), 0);
}

// Both handovers write the same handingOverTo, so the newest one owns it. An overtaken task has to
// leave without clearing the name or adopting its player.
TEST_F(Handover, ASecondHandoverOvertakesTheFirstAndKeepsItsOwnState)
{
    openReady();
    route("Living Room", "LR");
    scheduler.advance(1.2);
    FakePlayer& first = *media->players.back();
    route("Bedroom", "BR");
    EXPECT_EQ(session->handingOverTo.get(), "Bedroom");
    EXPECT_EQ(first.currentItem(), nullptr) << "the first one's player is dropped at once";
    EXPECT_EQ(first.timeControlStatus(), Player::TimeControlStatus::paused);
    // If the first task cleared the shared name on its way out, Bedroom would vanish here.
    scheduler.advance(0.3);  // the first task's next look
    EXPECT_EQ(session->handingOverTo.get(), "Bedroom") << "the overtaken task leaves the second alone";

    scheduler.advance(1);
    FakePlayer& second = *media->players.back();
    ASSERT_NE(&second, &first);
    second.setExternal(true);
    scheduler.advance(0.5);
    EXPECT_EQ(session->player.get(), media->players.back());
    EXPECT_FALSE(session->handingOverTo.get());
    EXPECT_TRUE(logged("notice: playing Film.mp4 on Bedroom from 0s external=true"));
}

// Each start with a target is checked twice, and a player more than 20 s behind is sought back
// each time. For the target 1800, 1650 is 150 s behind and is corrected, 1790 is 10 s behind and
// is left alone, and 1900 is ahead, which is never treated as drift.
TEST_F(Handover, TheResumeIsCheckedAtThreeAndEightSeconds)
{
    const struct {
        double at3, at8;
        int seeks;
    } cases[] = {
        {1650, 1650, 2},  // sought back twice, the second seek did not land
        {1650, 1800, 1},
        {1790, 1790, 0},  // within 20 s
        {1900, 1900, 0},  // ahead of the target
    };
    openReady();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at3);
        log.clear();
        session->startPlayback(prepared, movie, 1800, false);
        FakePlayer& local = ownPlayer();
        // Counted after the start, so that seeks - before holds the corrections alone.
        std::size_t before = local.seeks.size();  // the adoption's own seek
        local.setTime(c.at3);
        scheduler.advance(3);
        // The seek ends as not landed, so the position at the second check is the one the case
        // sets. In the first row it is still 1650, which brings the second correction.
        local.completeSeek(false, local.seeks.size() - 1);
        local.setTime(c.at8);
        scheduler.advance(5);
        local.completeSeek(false, local.seeks.size() - 1);
        scheduler.runUntilIdle();
        EXPECT_EQ(static_cast<int>(local.seeks.size() - before), c.seeks);
        if (c.seeks > 0) {
            EXPECT_TRUE(logged("notice: resume drifted: at 1650s, wanted 1800s; seeking back"));
        }
        scheduler.advance(10);
    }
}

// The second start has no target of its own, so a drift line could come just from the check of the
// first one, still waiting for 1800. It would pull the movie away from where the newer start put
// it.
TEST_F(Handover, AResumeCheckOfAnOvertakenStartDoesNothing)
{
    openReady();
    session->startPlayback(prepared, movie, 1800, false);
    session->startPlayback(prepared, movie, std::nullopt, false);
    scheduler.advance(10);
    EXPECT_EQ(loggedCount("resume drifted"), 0);
}

// A short dropout may mend itself, so a look acts when the drop is at least a second old. The drop
// comes at 1.2 s: the look at 1.5 s finds it 0.3 s old and passes, and the one by 2.5 s finds it
// old enough and plays again, hence attempt 2 in the log.
TEST_F(Handover, APausedPlayerIsNudgedOnceTheDropIsASecondOld)
{
    onAppleTV();
    FakePlayer& tv = player();
    const double adopted = scheduler.now();
    scheduler.advance(1.2);
    tv.setExternal(false);  // dropped 0.3 s before the first look
    tv.setStatus(Player::TimeControlStatus::paused);
    scheduler.runUntilIdle();
    // Taken after the drop has been handled, so the later comparisons count nothing but nudges.
    int plays = tv.plays;
    scheduler.advance(adopted + 1.5 - scheduler.now());
    EXPECT_EQ(tv.plays, plays) << "dropped too recently";
    EXPECT_EQ(loggedCount("nudge"), 0);
    scheduler.advance(1);
    EXPECT_EQ(tv.plays, plays + 1);
    EXPECT_TRUE(logged("notice: nudge: player still paused after handover, playing again (attempt 2)"));
    scheduler.advance(10);
    EXPECT_EQ(loggedCount("nudge"), 1) << "played at most once";
}

// The automatic pause keeps a movie from running on unseen on this computer. A player that is
// already paused needs none, so no line is logged after the 3 s limit, yet the session still
// counts as stalled and offers the play action.
TEST_F(Handover, ThePauseForAStallNeedsAPlayerStillPlayingOnThisComputer)
{
    onAppleTV();
    FakePlayer& tv = player();
    scheduler.advance(5);  // past the nudges after adoption
    tv.setExternal(false);
    tv.pause();  // the TV's user stopped it: nothing plays here
    scheduler.advance(5);
    EXPECT_EQ(loggedCount("stalled"), 0);
    EXPECT_TRUE(session->isStalled());

    // The play action retries the handover.
    session->playAction();
    EXPECT_EQ(session->handingOverTo.get(), "Living Room");
    EXPECT_FALSE(session->canPlayAction());
}

TEST_F(Handover, PlayPauseOnTheTV)
{
    onAppleTV();
    FakePlayer& tv = player();
    session->playAction();
    EXPECT_EQ(tv.timeControlStatus(), Player::TimeControlStatus::paused);
    session->togglePlayPause();
    EXPECT_EQ(tv.timeControlStatus(), Player::TimeControlStatus::playing);

    // Back to this computer: a local start where the TV was, paused, not controllable.
    tv.setTime(1234.5);
    tv.setExternal(false);
    route(std::nullopt);
    scheduler.runUntilIdle();
    // The local start keeps the current player, here the one that was on the TV, instead of going
    // back to players[0]. After a handover that was never adopted, players[0] is still the current
    // one.
    EXPECT_EQ(session->player.get(), media->players[1]) << "the player adopted last is reused";
    EXPECT_EQ(tv.timeControlStatus(), Player::TimeControlStatus::paused);
    ASSERT_FALSE(tv.seeks.empty());
    EXPECT_DOUBLE_EQ(tv.seeks.back().time, 1234.5);
    EXPECT_TRUE(logged("notice: ready, paused Film.mp4 on this computer from 1234s external=false"));
    // On this computer the toggle must do nothing, so neither the count of plays nor the status
    // may change.
    int plays = tv.plays;
    session->togglePlayPause();
    EXPECT_EQ(tv.plays, plays);
    EXPECT_EQ(tv.timeControlStatus(), Player::TimeControlStatus::paused);
}

// Walks one session through its phases. The count of picker calls is the evidence: 1 when the last
// movie is started, 2 while preparing without a route, unchanged while a TV is chosen or being
// handed to, 3 and 4 when ready here, and still 4 after a failure.
TEST_F(Handover, ThePlayActionByPhase)
{
    // idle without and with a last movie
    EXPECT_FALSE(session->canPlayAction());
    session->playAction();
    EXPECT_TRUE(session->isIdle());
    session->lastMovie = Session::LastMovie{movie, std::nullopt, std::nullopt};
    EXPECT_TRUE(session->canPlayAction());
    session->playAction();
    ASSERT_TRUE(session->preparation()) << "it starts preparing";
    EXPECT_EQ(anchor->callsOf(pickerCall), 1) << "and the route menu opens at once";

    // preparing, nothing routed: the route menu
    EXPECT_TRUE(session->canPlayAction());
    session->playAction();
    EXPECT_EQ(anchor->callsOf(pickerCall), 2);
    // preparing with a TV chosen: nothing
    route("Living Room", "LR");
    EXPECT_FALSE(session->canPlayAction());
    session->playAction();
    EXPECT_EQ(anchor->callsOf(pickerCall), 2);

    // ready, handing over: nothing
    scheduler.advance(0.5);
    ASSERT_TRUE(session->playback());
    ASSERT_TRUE(session->handingOverTo.get());
    EXPECT_FALSE(session->canPlayAction());
    session->playAction();
    EXPECT_EQ(anchor->callsOf(pickerCall), 2);

    // ready on this computer: the route menu
    route(std::nullopt);
    scheduler.advance(1);
    EXPECT_TRUE(session->canPlayAction());
    EXPECT_TRUE(session->showsLiveFrame());
    session->playAction();
    EXPECT_EQ(anchor->callsOf(pickerCall), 3);
    session->askForAppleTV();
    EXPECT_EQ(anchor->callsOf(pickerCall), 4);

    // failed: nothing
    session->open(dir / "nothing here", false);
    EXPECT_FALSE(session->canPlayAction());
    session->playAction();
    session->askForAppleTV();
    EXPECT_EQ(anchor->callsOf(pickerCall), 4);
}

// A session without an output context has to prepare and play on its own. The play action, which
// would open the route menu in these phases, has to be off both while preparing and when ready.
TEST_F(Handover, WithoutAnOutputContextThereIsNoRouteMenuToOpen)
{
    Session::Environment bare;
    bare.prepare = [](fs::path opened, bool, Preparer::UpdateHandler) -> Task<Preparer::Result> {
        // The inner lambda captures nothing and takes the path by value, so the path lives in the
        // coroutine's own frame. A captured path would be gone with the temporary lambda by the
        // time the task is resumed.
        return [](fs::path m) -> Task<Preparer::Result> { co_return Preparer::Result{m, "as is", {}}; }(opened);
    };
    bare.defaults = store;
    bare.media = media;
    auto window = Session::create(std::move(bare));
    EXPECT_EQ(window->airplay->context, nullptr);
    EXPECT_TRUE(media->players.back()->outputContexts.empty());
    window->open(movie, false);
    EXPECT_FALSE(window->canPlayAction());
    scheduler.runUntilIdle();
    ASSERT_TRUE(window->playback());
    EXPECT_FALSE(window->canPlayAction());
    window->cancel();
}

}  // namespace
}  // namespace telvane::test
