// Seeking with its clamps, tolerance and generations, and when the session captures posters
// and takes the scrub strip from the cache or has it made.
#include "PlaybackFixture.h"

#include "artwork/Poster.h"
#include "support/Image.h"

#include <fstream>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

class Seeking : public PlaybackTest {
protected:
    // On the TV with a movie of `length` seconds.
    void playingOnTV(double length)
    {
        onAppleTV();
        item().setDuration(length);
        session->duration = length;
        scheduler.runUntilIdle();
        captures.clear();
    }
};

TEST_F(Seeking, TargetsAreClampedToTheMovieWithoutItsLastSecond)
{
    const struct {
        double duration, target, expected;
    } cases[] = {{3600, -10, 0}, {3600, 99999, 3599}, {3600, 1200.5, 1200.5}, {0, 99999, 99999}, {0.5, 10, 0}};
    playingOnTV(3600);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        session->duration = c.duration;
        session->seek(c.target);
        EXPECT_DOUBLE_EQ(session->currentTime.get(), c.expected);
        EXPECT_TRUE(session->isSeeking.get());
        ASSERT_FALSE(player().seeks.empty());
        EXPECT_DOUBLE_EQ(player().seeks.back().time, c.expected);
        EXPECT_EQ(player().seeks.back().before, 0.5);
        EXPECT_EQ(player().seeks.back().after, 0);
        scheduler.advance(6);
    }
    // The target is saved at once (the item knows 3600 s).
    session->duration = 3600;
    session->seek(1500);
    EXPECT_EQ(storedPosition(movie), 1500.0);
}

TEST_F(Seeking, OnlyTheLatestOfOverlappingSeeksEndsSeekingAndCapturesAPoster)
{
    playingOnTV(3600);
    session->scrubPreview = std::make_shared<Image>(1, 1, std::vector<std::uint8_t>(4));
    session->seek(100);
    session->seek(200);
    player().completeSeek(true, player().seeks.size() - 2);
    scheduler.runUntilIdle();
    EXPECT_TRUE(session->isSeeking.get());
    EXPECT_TRUE(session->scrubPreview.get());
    EXPECT_TRUE(captures.empty());
    player().completeSeek(false, player().seeks.size() - 1);  // interrupted still counts
    scheduler.runUntilIdle();
    EXPECT_FALSE(session->isSeeking.get());
    EXPECT_FALSE(session->scrubPreview.get());
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].at, 200.0);
    scheduler.advance(10);
    EXPECT_EQ(captures.size(), 1u) << "the watchdogs capture nothing";
}

TEST_F(Seeking, ASeekThatNeverCompletesEndsByItsWatchdog)
{
    playingOnTV(3600);
    session->scrubPreview = std::make_shared<Image>(1, 1, std::vector<std::uint8_t>(4));
    session->seek(100);
    scheduler.advance(4.99);
    EXPECT_TRUE(session->isSeeking.get());
    scheduler.advance(0.01);
    EXPECT_FALSE(session->isSeeking.get());
    EXPECT_FALSE(session->scrubPreview.get());
    EXPECT_TRUE(captures.empty());

    // An older seek's watchdog leaves a newer seek alone.
    session->seek(100);
    scheduler.advance(3);
    session->seek(200);
    scheduler.advance(2.5);
    EXPECT_TRUE(session->isSeeking.get());
}

TEST_F(Seeking, NothingHappensWhilePlaybackCannotBeControlled)
{
    openReady();  // on this computer
    item().setDuration(3600);
    std::size_t seeks = ownPlayer().seeks.size();
    session->currentTime = 50;
    session->seek(1200);
    EXPECT_EQ(ownPlayer().seeks.size(), seeks);
    EXPECT_DOUBLE_EQ(session->currentTime.get(), 50);
    EXPECT_FALSE(session->isSeeking.get());
    EXPECT_EQ(storedPosition(movie), std::nullopt);
    EXPECT_EQ(session->seekGeneration, 0);
}

TEST_F(Seeking, StartingOverOnTheTVForgetsThePositionAndSeeksToTheStart)
{
    playingOnTV(3600);
    savePosition(movie, 1200);
    ASSERT_TRUE(session->canStartOver());
    session->startOver();
    EXPECT_EQ(storedPosition(movie), std::nullopt);
    EXPECT_DOUBLE_EQ(player().seeks.back().time, 0);
}

TEST_F(Seeking, PostersAreCapturedOneAtATimeAndNotDuringAHandover)
{
    captureSeconds = 2;
    openReady();
    scheduler.advance(3);  // the captures of opening and adoption are over
    captures.clear();
    session->poster = nullptr;

    session->capturePoster(100);
    session->capturePoster(200);  // dropped, not queued
    scheduler.runUntilIdle();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].at, 100.0);
    EXPECT_EQ(captures[0].source, movie);
    scheduler.advance(2);
    EXPECT_FALSE(session->posterTask);
    ASSERT_TRUE(session->poster.get()) << "the captured picture is shown";
    EXPECT_EQ(session->poster.get()->width(), 32);

    route("Living Room", "LR");
    ASSERT_TRUE(session->handingOverTo.get());
    session->capturePoster(300);
    scheduler.runUntilIdle();
    EXPECT_EQ(captures.size(), 1u);
}

TEST_F(Seeking, AFailedCaptureOrAnotherMovieLeavesThePosterAsItWas)
{
    captureSeconds = 2;
    openReady();
    scheduler.advance(5);
    session->poster = nullptr;
    captureSucceeds = false;
    session->capturePoster(100);
    scheduler.advance(2);
    EXPECT_FALSE(session->poster.get());

    captureSucceeds = true;
    session->capturePoster(100);
    scheduler.runUntilIdle();
    session->cancel();  // the movie is no longer shown when the capture ends
    session->poster = nullptr;
    scheduler.advance(2);
    EXPECT_FALSE(session->poster.get());
}

TEST_F(Seeking, AdoptionWithoutAPosterAsksForTheStartPosition)
{
    captureSucceeds = false;  // the early poster leaves none
    openReady();
    scheduler.advance(5);
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures[0].at, std::nullopt) << "the early poster, no saved position";
    EXPECT_EQ(captures[1].at, std::nullopt) << "adoption without a start position";

    session->startPlayback(prepared, movie, 0.0, false);
    scheduler.runUntilIdle();
    ASSERT_EQ(captures.size(), 3u);
    EXPECT_EQ(captures[2].at, 0.0);
}

TEST_F(Seeking, TheEarlyPosterIsShownOnlyForTheMovieStillOpenAndWithoutOne)
{
    captureSeconds = 5;
    savePosition(movie, 754);
    session->open(movie, false);
    scheduler.runUntilIdle();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].at, 754.0) << "from the saved position";
    scheduler.advance(5);
    EXPECT_TRUE(session->poster.get());

    // A capture that ends after the window moved on is not shown.
    fs::path other = dir.write("Other.mkv", "other");
    session->open(other, false);
    scheduler.runUntilIdle();
    ASSERT_EQ(captures.size(), 2u);  // the first movie's early one (its adoption took that), this one
    EXPECT_FALSE(session->poster.get());
    session->cancel();
    scheduler.advance(5);
    EXPECT_TRUE(fs::exists(Poster::url(other)));
    EXPECT_FALSE(session->poster.get());
}

TEST_F(Seeking, AdoptionDuringTheEarlyCaptureTakesItsResultAndGrabsOnlyWhenItFailed)
{
    captureSeconds = 3;
    savePosition(movie, 754);
    session->open(movie, false);
    scheduler.advance(1);  // prepared and adopted while the early capture still runs
    ASSERT_TRUE(session->playback());
    EXPECT_EQ(captures.size(), 1u) << "one grab for the opened movie";
    scheduler.advance(2);
    EXPECT_EQ(captures.size(), 1u);
    ASSERT_TRUE(session->poster.get()) << "the early capture's picture answers the adoption";

    // An early capture that fails leaves the waiting request to grab, at its own time.
    fs::path other = dir.write("Other.mkv", "other");
    savePosition(other, 600);
    captureSucceeds = false;
    session->open(other, false);
    scheduler.advance(1);
    ASSERT_TRUE(session->playback());
    EXPECT_EQ(captures.size(), 2u);
    scheduler.advance(2.5);
    ASSERT_EQ(captures.size(), 3u);
    EXPECT_EQ(captures[2].source, other);
    EXPECT_EQ(captures[2].at, 600.0);
}

TEST_F(Seeking, TheStripComesFromTheCacheOrIsMadeForTheMovieStillShown)
{
    // Cached: taken at once, nothing generated.
    fs::path cachedFolder = Thumbnails::folder(movie);
    fs::create_directories(cachedFolder);
    std::ofstream(cachedFolder / "strip.json") << Thumbnails::encodeManifest({24, 300});
    openReady();
    ASSERT_TRUE(session->thumbnails.get());
    EXPECT_EQ(session->thumbnails.get()->count(), 300);
    EXPECT_TRUE(generations.empty());

    // Not cached: generated, and published when it ends for the movie still shown.
    fs::path other = dir.write("Other.mkv", "other");
    openReady(other);
    EXPECT_FALSE(session->thumbnails.get());
    ASSERT_EQ(generations.size(), 1u);
    scheduler.advance(10);
    ASSERT_TRUE(session->thumbnails.get());
    EXPECT_EQ(session->thumbnails.get()->folder(), Thumbnails::folder(other));

    // A strip being made for a movie no longer shown is dropped; the next ready cancels it.
    fs::path third = dir.write("Third.mkv", "third");
    fs::path fourth = dir.write("Fourth.mkv", "fourth");
    openReady(third);
    session->open(fourth, false);
    scheduler.advance(0.5);
    EXPECT_EQ(generationsCancelled, 0);
    scheduler.advance(0.5);  // fourth is ready: its load cancels third's generation
    ASSERT_TRUE(session->playback());
    EXPECT_EQ(generationsCancelled, 1);
    scheduler.advance(10);
    ASSERT_TRUE(session->thumbnails.get());
    EXPECT_EQ(session->thumbnails.get()->folder(), Thumbnails::folder(fourth));

    // And without the canceller: a generation that ends after the movie changed is not shown.
    fs::path fifth = dir.write("Fifth.mkv", "fifth");
    openReady(fifth);
    session->cancel();
    scheduler.advance(10);
    EXPECT_FALSE(session->thumbnails.get());
}

}  // namespace
}  // namespace telvane::test
