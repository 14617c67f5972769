// The libmpv player, headless, on generated movies: loading, states, ticks, seeks, the end.
#include "platform/MpvTestSupport.h"

#include "platform/MpvMedia.h"

#include <cmath>
#include <fstream>

using namespace telvane;
using namespace telvane::test;
using Status = Player::TimeControlStatus;

namespace {

// Drives real players over generated movies and checks what they report back. A test makes a
// player, hands it an item and runs the main-thread scheduler through waitFor, load or
// seekAndWait, because mpv's progress is delivered while that scheduler runs. Callbacks write into
// the test's locals, so those are declared ahead of the subscription or call that captures them.
// Tests that play through raise mpv's speed to 4, and their assertions are on movie time, not on
// elapsed time.
class MpvPlayerTest : public MpvTest {};

}  // namespace

TEST_F(MpvPlayerTest, ItemBecomesReadyWithItsDuration)
{
    MpvMedia media;
    auto player = media.makePlayer();
    auto item = media.makeItem(MediaFixtures::movie(eightSeconds()));
    // Making an item loads nothing: until a player takes it, its status is unknown and neither
    // duration nor position is a number.
    EXPECT_EQ(item->status(), PlayerItem::Status::unknown);
    EXPECT_FALSE(MediaTime::isNumeric(item->duration()));
    EXPECT_FALSE(MediaTime::isNumeric(player->currentTime()));

    int changes = 0;
    // Unlike observeTimeControlStatus, this observer is not called with the initial value, so the
    // one change counted below is the step to readyToPlay.
    Subscription status = item->observeStatus([&] { ++changes; });
    // A movie that waits paused still tells its time observers where it stands, once loaded.
    std::vector<double> ticks;
    // Ticks from before the duration is known are dropped, so what is collected comes from the
    // loaded movie.
    Player::TimeObserverToken observer = player->addPeriodicTimeObserver(0.5, [&](double time) {
        if (MediaTime::isNumeric(item->duration()))
            ticks.push_back(time);
    });
    player->replaceCurrentItem(item);
    EXPECT_EQ(player->currentItem(), item);
    ASSERT_TRUE(waitFor([&] { return item->status() == PlayerItem::Status::readyToPlay; }));
    EXPECT_EQ(changes, 1);
    EXPECT_NEAR(item->duration(), 8.0, 0.1);
    // Exactly one tick, since the paused position does not move on; the assertion also guards the
    // index on the next line.
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_NEAR(ticks[0], 0, 0.05);
    player->removeTimeObserver(observer);
    EXPECT_EQ(item->error(), std::nullopt);
    EXPECT_NEAR(player->currentTime(), 0, 0.05);
    EXPECT_EQ(player->timeControlStatus(), Status::paused);
}

TEST_F(MpvPlayerTest, PlayingPausedAndWaitingInOrderWithTicksAtTheInterval)
{
    auto player = makePlayer({{"speed", "4"}});
    load(*player, MediaFixtures::movie(eightSeconds()));

    std::vector<Status> seen;
    // Repeats of the same status are folded, so the test pins the order of the changes and not the
    // number of calls.
    Subscription observation = player->observeTimeControlStatus([&] {
        if (seen.empty() || seen.back() != player->timeControlStatus())
            seen.push_back(player->timeControlStatus());
    });
    EXPECT_EQ(seen, std::vector<Status>{Status::paused});  // the initial value at once

    std::vector<double> ticks;
    auto token = player->addPeriodicTimeObserver(0.5, [&](double time) { ticks.push_back(time); });
    player->play();
    // play() changes the status before it returns; playing follows once the scheduler has run.
    EXPECT_EQ(player->timeControlStatus(), Status::waitingToPlay);
    // 3.2 lies beyond 3.15, the end of the window for the last mark, so a late tick for 3.0 has
    // had its chance.
    ASSERT_TRUE(waitFor([&] { return player->currentTime() >= 3.2; }));
    player->pause();
    EXPECT_EQ(seen, (std::vector<Status>{Status::paused, Status::waitingToPlay, Status::playing, Status::paused}));

    // A tick at (or within a frame or two after) every half second of playback.
    for (double mark : {0.5, 1.0, 1.5, 2.0, 2.5, 3.0}) {
        // Mark 0.5 takes a tick from 0.5 up to 0.65, under four frames of 0.04 s; the 1e-6 only
        // absorbs rounding.
        bool found = std::any_of(ticks.begin(), ticks.end(), [&](double t) { return t >= mark - 1e-6 && t < mark + 0.15; });
        EXPECT_TRUE(found) << "no tick near " << mark;
    }
    EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));

    // Paused, the ticks stop; a removed observer hears nothing more.
    size_t count = ticks.size();
    // Removed before playback resumes: the way from 3.2 to 4.5 crosses 3.5 and 4.0, where a live
    // observer would have added ticks.
    player->removeTimeObserver(token);
    player->play();
    ASSERT_TRUE(waitFor([&] { return player->currentTime() >= 4.5; }));
    EXPECT_EQ(ticks.size(), count);
}

TEST_F(MpvPlayerTest, TimeObserverIsRemovedOnlyByItsPlayer)
{
    auto one = makePlayer();
    auto other = makePlayer();
    int ticks = 0;
    auto token = one->addPeriodicTimeObserver(0.5, [&](double) { ++ticks; });
    LogCapture log;
    // The wrong player must refuse the token and log it, leaving the observer registered with its
    // own player; a tick below proves that.
    other->removeTimeObserver(token);
    load(*one, MediaFixtures::movie(eightSeconds()));
    // No playback is needed for a tick, as loading or seeking while paused also reports the
    // position.
    one->seek(2, 0, 0);
    ASSERT_TRUE(waitFor([&] { return ticks > 0; }));
    logger().flush();
    EXPECT_TRUE(log.contains("error: player: a time observer of another player cannot be removed here"));
}

TEST_F(MpvPlayerTest, SeeksLandInsideTheirTolerances)
{
    auto player = makePlayer();
    load(*player, MediaFixtures::movie(eightSeconds()));
    constexpr double frame = 0.04;
    const double infinity = MediaTime::infinity;
    struct Case {
        // The movie starts at from and seeks to target with the tolerances before and after; the
        // landing must lie between earliest and latest.
        double from;
        double target;
        double before;
        double after;
        double earliest;
        double latest;
    };
    // Key frames are at 0, 2, 4 and 6 s.
    const Case cases[] = {
        {0, 4.52, 0, 0, 4.52, 4.52 + frame},         // exact: within one frame
        {0, 3.3, 0, infinity, 3.3, 8.1},             // may land later, never earlier
        {6.5, 3.3, 0, infinity, 3.3, 8.1},           // the same backwards
        {0, 3.3, 0.5, 0, 2.8, 3.3 + frame},          // up to half a second early, never late
        {0, 5.1, infinity, infinity, 0, 8.1},        // anywhere: the nearest key frame
        {0, 100, 0, 0, 7.8, 8.1},                    // past the end: the last frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "seek from " << c.from << " to " << c.target << " tolerance " << c.before << "/" << c.after);
        // An exact seek sets the starting point, so the case from 6.5 really goes backwards.
        seekAndWait(*player, c.from, 0, 0);
        // With target 3.3, half a second before and none after, no key frame will do: 2 is under
        // 2.8 and 4 is over 3.34, so the player must land between them. With an open end after the
        // target, 4 is allowed.
        double landed = seekAndWait(*player, c.target, c.before, c.after);
        // An unfinished seek yields NaN, which fails this comparison too.
        EXPECT_GE(landed, c.earliest - 1e-6);
        EXPECT_LE(landed, c.latest);
    }
    EXPECT_EQ(player->timeControlStatus(), Status::paused);
}

TEST_F(MpvPlayerTest, NewerSeekOrItemSupersedesAnOlderSeek)
{
    auto player = makePlayer();
    auto movie = MediaFixtures::movie(eightSeconds());
    load(*player, movie);

    // An empty optional means the completion has not run, which differs from a completion that
    // reported false.
    std::optional<bool> first, second;
    player->seek(2.5, 0, 0, [&](bool finished) { first = finished; });
    // Issued without running the scheduler in between, so the first seek is still pending when
    // this one replaces it.
    player->seek(5.52, 0, 0, [&](bool finished) { second = finished; });
    ASSERT_TRUE(waitFor([&] { return first && second; }));
    EXPECT_FALSE(*first);
    EXPECT_TRUE(*second);
    // Accepts 5.51 to 5.57, which covers the frame at 5.52 and the one after it.
    EXPECT_NEAR(player->currentTime(), 5.54, 0.03);

    std::optional<bool> replaced;
    player->seek(1.5, 0, 0, [&](bool finished) { replaced = finished; });
    // A new item, even of the same file, ends the pending seek; its completion still runs, with
    // false.
    player->replaceCurrentItem(std::make_shared<MpvItem>(movie));
    ASSERT_TRUE(waitFor([&] { return replaced.has_value(); }));
    EXPECT_FALSE(*replaced);

    // A seek with nothing to play reports at once that it did not finish.
    player->replaceCurrentItem(nullptr);
    EXPECT_FALSE(MediaTime::isNumeric(player->currentTime()));
    std::optional<bool> nothing;
    player->seek(1, 0, 0, [&](bool finished) { nothing = finished; });
    ASSERT_TRUE(waitFor([&] { return nothing.has_value(); }));
    EXPECT_FALSE(*nothing);
}

TEST_F(MpvPlayerTest, PlaysToTheEndAndPausesOnTheLastFrame)
{
    auto player = makePlayer({{"speed", "4"}});
    auto item = load(*player, MediaFixtures::movie(eightSeconds()));
    int failures = 0, ends = 0;
    Subscription failed = item->observeFailedToPlayToEnd([&](auto) { ++failures; });
    Subscription ended = item->observePlayedToEnd([&] { ++ends; });
    // Two seconds remain from here, about half a second at speed 4.
    seekAndWait(*player, 6, 0, 0);
    player->play();
    // play() leaves paused at once, so seeing paused again means that playback has stopped by
    // itself.
    ASSERT_TRUE(waitFor([&] { return player->timeControlStatus() == Status::paused; }));
    // At 25 frames a second the last of 200 frames starts at 7.96.
    EXPECT_GE(player->currentTime(), 7.9);
    EXPECT_EQ(failures, 0);
    // Waited for separately, because the end may be reported after the status has changed.
    EXPECT_TRUE(waitFor([&] { return ends == 1; }));
    EXPECT_EQ(item->status(), PlayerItem::Status::readyToPlay);
    // Still on the last frame: a seek back plays again.
    EXPECT_LT(seekAndWait(*player, 1, 0, 0), 1.1);
}

TEST_F(MpvPlayerTest, FilesThatCannotPlayFailWithAReadableError)
{
    TempDir dir;
    // The extension promises a movie, so the failure has to come from the content.
    auto notMedia = dir.write("notes.mkv", std::string(64 * 1024, 'x') + "this is not a movie");
    auto empty = dir.write("empty.mp4", "");
    struct Case {
        std::filesystem::path file;
        std::string says;
    };
    const Case cases[] = {
        {dir / "missing.mkv", "could not be found"},
        {notMedia, "is not a movie that can be played"},
        {empty, "is not a movie that can be played"},
    };
    auto player = makePlayer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        // load() also returns when the item fails, since it waits only for the status to leave
        // unknown.
        auto item = load(*player, c.file);
        EXPECT_EQ(item->status(), PlayerItem::Status::failed);
        ASSERT_TRUE(item->error());
        EXPECT_NE(item->error()->description.find(c.says), std::string::npos) << item->error()->description;
        EXPECT_NE(item->error()->description.find(c.file.filename().string()), std::string::npos);
        std::optional<bool> finished;
        // A failed item must still answer a seek, with false; a caller waiting for the completion
        // would otherwise hang.
        player->seek(1, 0, 0, [&](bool done) { finished = done; });
        ASSERT_TRUE(waitFor([&] { return finished.has_value(); }));
        EXPECT_FALSE(*finished);
        // With a failed item play() must not leave the player in waitingToPlay, as nothing would
        // ever end the wait.
        player->play();
        EXPECT_EQ(player->timeControlStatus(), Status::paused);
        player->pause();
    }
    // The player still plays a good file afterwards.
    auto good = load(*player, MediaFixtures::movie(eightSeconds()));
    // The same player went through every failure above, so none of them may leave it stuck.
    EXPECT_EQ(good->status(), PlayerItem::Status::readyToPlay);
}

TEST_F(MpvPlayerTest, TruncatedFileFailsToPlayToTheEnd)
{
    TempDir dir;
    auto spec = eightSeconds();
    spec.duration = 12;
    auto copy = dir / "Film.mkv";
    // The test cuts the file, so it works on a copy and leaves the generated movie whole.
    std::filesystem::copy_file(MediaFixtures::movie(spec), copy);
    // A short read-ahead keeps most of the movie unread when the cut comes; with a long one mpv
    // could already hold the rest and play to the end.
    auto player = makePlayer({{"speed", "4"}, {"demuxer-readahead-secs", "0.5"}});
    auto item = load(*player, copy);
    ASSERT_EQ(item->status(), PlayerItem::Status::readyToPlay);
    std::optional<PlayerError> error;
    bool failed = false;
    // The error is optional, so a separate flag records that the call came.
    Subscription observation = item->observeFailedToPlayToEnd([&](std::optional<PlayerError> e) {
        failed = true;
        error = e;
    });
    bool ended = false;
    Subscription end = item->observePlayedToEnd([&] { ended = true; });
    player->play();
    ASSERT_TRUE(waitFor([&] { return player->currentTime() > 0.5; }));
    // Cut while it plays, as a copy that is still being written or a disk that went away.
    std::filesystem::resize_file(copy, std::filesystem::file_size(copy) * 4 / 10);
    ASSERT_TRUE(waitFor([&] { return failed; }));
    ASSERT_TRUE(error);
    EXPECT_NE(error->description.find("ended early"), std::string::npos) << error->description;
    // Forty percent of 12 s is about 4.8 s if the bytes are spread evenly, so 8 leaves room and
    // still tells an early stop from the real end.
    EXPECT_LT(player->currentTime(), 8);
    EXPECT_FALSE(ended) << "an end that came early is no end";
}

TEST_F(MpvPlayerTest, FileDeletedWhilePlayingPlaysOnFromTheOpenFile)
{
    TempDir dir;
    auto copy = dir / "Film.mkv";
    std::filesystem::copy_file(MediaFixtures::movie(eightSeconds()), copy);
    auto player = makePlayer({{"speed", "4"}});
    auto item = load(*player, copy);
    bool failed = false;
    Subscription observation = item->observeFailedToPlayToEnd([&](auto) { failed = true; });
    player->play();
    ASSERT_TRUE(waitFor([&] { return player->currentTime() > 0.5; }));
    // On Linux, removing the name leaves an open file readable until it is closed, so mpv can read
    // on.
    std::filesystem::remove(copy);
    ASSERT_TRUE(waitFor([&] { return player->timeControlStatus() == Status::paused; }));
    EXPECT_GE(player->currentTime(), 7.9);
    EXPECT_FALSE(failed);
}

TEST_F(MpvPlayerTest, AudioDeviceThatCannotOpenIsNoSoundNotAFailure)
{
    TempDir dir;
    // A sound server that is not there; nothing may start one.
    ::setenv("PULSE_SERVER", ("unix:" + (dir / "no-server").string()).c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", dir.path().c_str(), 1);
    LogCapture log;
    // Naming pulse makes mpv try the missing server; the environment is set first because the
    // client library reads it when connecting.
    auto player = makePlayer({{"ao", "pulse"}, {"speed", "4"}});
    auto item = load(*player, MediaFixtures::movie(eightSeconds()));
    bool failed = false;
    Subscription observation = item->observeFailedToPlayToEnd([&](auto) { failed = true; });
    EXPECT_EQ(item->status(), PlayerItem::Status::readyToPlay);
    seekAndWait(*player, 6, 0, 0);
    player->play();
    ASSERT_TRUE(waitFor([&] { return player->timeControlStatus() == Status::paused; }));
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PULSE_RUNTIME_PATH");
    // Without a sound clock the position still has to advance to the last frame.
    EXPECT_GE(player->currentTime(), 7.9);
    EXPECT_FALSE(failed);
    logger().flush();
    EXPECT_TRUE(log.contains("notice: player: no sound: the audio output could not be opened"));
}

TEST_F(MpvPlayerTest, DestroyedWhileLoadingAndSeekingCallsNothingBack)
{
    auto movie = MediaFixtures::movie(eightSeconds());
    // Both flags live outside the loop, so a callback that arrives after its player is gone still
    // writes to valid memory.
    bool destroyed = false;
    bool called = false;
    // Round 0 destroys the player while it loads, round 1 once the status is known, and round 2
    // just after play() and another seek.
    for (int round = 0; round < 3; ++round) {
        destroyed = false;
        auto player = makePlayer();
        player->replaceCurrentItem(std::make_shared<MpvItem>(movie));
        player->seek(3, 0, 0, [&](bool) { called = called || destroyed; });
        // This subscription outlives the player, which is reset before the end of the round, so
        // ending it later must not touch the player.
        Subscription status = player->observeTimeControlStatus([&] { called = called || destroyed; });
        auto token = player->addPeriodicTimeObserver(0.5, [&](double) { called = called || destroyed; });
        if (round > 0) {
            ASSERT_TRUE(waitFor([&] { return player->currentItem()->status() != PlayerItem::Status::unknown; }));
        }
        if (round > 1) {
            player->play();
            player->seek(5, 0, 0, [&](bool) { called = called || destroyed; });
        }
        // Set before the reset, so a callback made from within the destruction counts as well.
        destroyed = true;
        player.reset();
    }
    // The condition is never true, so the scheduler runs the full half second and gives queued
    // callbacks time to show up.
    scheduler.runUntil([] { return false; }, 0.5);
    EXPECT_FALSE(called);
}

TEST_F(MpvPlayerTest, StartsUnderADutchLocale)
{
    // Copied into a string, because a later setlocale call may overwrite the returned buffer.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "nl_NL.UTF-8"))
        GTEST_SKIP() << "the nl_NL.UTF-8 locale is not installed (scripts/setup generates it)";
    // As a desktop toolkit leaves it: numbers with a decimal comma.
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    auto player = makePlayer();
    load(*player, MediaFixtures::movie(eightSeconds()));
    // libmpv wants LC_NUMERIC to be "C" when a handle is created, so a core here shows that the
    // player dealt with the comma locale.
    ASSERT_TRUE(player->core());
    // The target has a fraction on purpose: written with a decimal comma it would not reach mpv as
    // 4.52.
    EXPECT_NEAR(seekAndWait(*player, 4.52, 0, 0), 4.54, 0.03);
    std::setlocale(LC_ALL, saved.c_str());
}
