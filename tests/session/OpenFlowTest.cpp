// The open flow on virtual time, with a scripted preparation in place of the real preparer.
#include "common/MemoryDefaults.h"
#include "common/TestSupport.h"

#include "prepare/PrepareError.h"
#include "session/Session.h"

#include <functional>
#include <stdexcept>

namespace telvane {
namespace {

namespace fs = std::filesystem;

// Each call to prepare is one scripted run: it reports a few updates on virtual time, then
// returns a result or throws.
struct Script {
    // What a test can see of one call to prepare. It is shared with the coroutine, so it can be
    // read after the run has ended or been cancelled.
    struct Run {
        fs::path movie;
        bool forceTranscode = false;
        // Set once both sleeps are over, before the result is chosen. A run cancelled while it
        // sleeps leaves it false, which is how the tests tell a stopped run from one that ended.
        bool finished = false;
    };
    std::vector<std::shared_ptr<Run>> runs;
    // How a run ends. This is read at the end of the run, not at its start, and the first that
    // applies wins: failWith, then failWithError, then playAsIs; with none of them set the run
    // returns a repacked file.
    std::optional<std::string> failWith;
    std::optional<PrepareError> failWithError;
    bool playAsIs = false;

    // A static function that gets all it needs as parameters, which a coroutine keeps in its
    // frame. The script is held as a plain pointer and must outlive the run.
    static Task<Preparer::Result> prepare(Script* script, std::shared_ptr<Run> run, Preparer::UpdateHandler onUpdate)
    {
        // The timetable the tests count on: 0.25 at once, 0.75 after one second, the end after
        // two. So advance(0.5) stops inside the first sleep, and advance(2) completes a run.
        onUpdate({0.25, "Repacking…", 30});
        co_await sleepFor(1);
        onUpdate({0.75, "Repacking…", 10});
        co_await sleepFor(1);
        run->finished = true;
        if (script->failWith)
            throw std::runtime_error(*script->failWith);
        if (script->failWithError)
            throw *script->failWithError;
        if (script->playAsIs)
            co_return Preparer::Result{run->movie, "Already plays on Apple TV", {}};
        // Only the last extension is replaced: "A/Film.A.mkv" has the stem "Film.A" and gives
        // "A/Film.A.mp4".
        co_return Preparer::Result{run->movie.parent_path() / (run->movie.stem().string() + ".mp4"), "Repacked",
            {"English", "Nederlands"}};
    }

    // The prepare function holds a pointer to this script, so the script must stay in place and
    // outlive each session made from it.
    Session::Environment environment()
    {
        return {[this](fs::path movie, bool force, Preparer::UpdateHandler onUpdate) {
            auto run = std::make_shared<Run>(Run{movie, force});
            // Recorded when prepare is called, before the coroutine does any work, so runs also
            // counts those that are cancelled later.
            runs.push_back(run);
            return prepare(this, run, std::move(onUpdate));
        }, std::make_shared<test::MemoryDefaults>()};
    }
};

class OpenFlowTest : public test::MainThreadTest {
protected:
    OpenFlowTest()
    {
        movieA = dir.write("A/Film.A.mkv", "a");
        movieB = dir.write("B/Other.Film.mkv", "b");
        session = Session::create(script.environment());
        // Keeps the phases as they are observed, so a test can check what was shown in between and
        // not just the last state.
        subscription = session->phase.observe([this] { phases.push_back(session->phase.get()); });
    }
    test::TempDir dir;
    fs::path movieA, movieB;
    // Members are destroyed in reverse order: the subscription goes first, so its callback can't
    // run on a destroyed phases or session, and the script goes after the session that calls it.
    Script script;
    std::shared_ptr<Session> session;
    std::vector<Session::Phase> phases;
    Subscription subscription;
};

TEST_F(OpenFlowTest, OpeningAMovieShowsPreparationThenReady)
{
    test::LogCapture log;
    session->open(movieA, false);
    ASSERT_TRUE(session->preparation());
    // The first phase is set by open itself, before the scheduler has run the preparation: no
    // progress and no time left yet, just the opening text.
    EXPECT_EQ(*session->preparation(), (Session::Preparation{movieA, std::nullopt, "Looking at the file…", std::nullopt}));
    // The title drops the extension and shows the remaining dot as a space: "Film.A.mkv" becomes
    // "Film A".
    EXPECT_EQ(session->title(), "Film A");
    EXPECT_EQ(session->currentSource(), movieA);

    // Runs the script up to its first sleep without moving the clock, hence the update of 0.25.
    scheduler.runUntilIdle();
    ASSERT_EQ(script.runs.size(), 1u);
    EXPECT_EQ(*session->preparation(), (Session::Preparation{movieA, 0.25, "Repacking…", 30}));
    scheduler.advance(1);
    EXPECT_EQ(*session->preparation(), (Session::Preparation{movieA, 0.75, "Repacking…", 10}));
    scheduler.advance(1);
    ASSERT_TRUE(session->playback());
    EXPECT_EQ(*session->playback(),
        (Session::Playback{movieA, dir / "A/Film.A.mp4", "Repacked", {"English", "Nederlands"}}));
    EXPECT_TRUE(session->preparationTask()->isDone());
    EXPECT_TRUE(log.contains("notice: open " + movieA.string() + " forceTranscode=false"));
    EXPECT_TRUE(log.contains("notice: prepared " + (dir / "A/Film.A.mp4").string() + ": Repacked"));
}

TEST_F(OpenFlowTest, AnUpdateFromACancelledRunOfTheSameMovieIsIgnored)
{
    std::vector<Preparer::UpdateHandler> handlers;
    Session::Environment scripted = script.environment();
    Session::Environment recording = scripted;
    // Wraps the scripted preparation and keeps a copy of each handler, so the test can report
    // progress in the name of a run that has been cancelled.
    recording.prepare = [&](fs::path movie, bool force, Preparer::UpdateHandler onUpdate) {
        handlers.push_back(onUpdate);
        return scripted.prepare(std::move(movie), force, std::move(onUpdate));
    };
    auto reopened = Session::create(recording);
    reopened->open(movieA, false);
    scheduler.advance(0.5);
    reopened->open(movieA, false);  // opened again: the first run is cancelled
    scheduler.runUntilIdle();
    ASSERT_EQ(handlers.size(), 2u);
    // Both runs are for movieA, so comparing the movie's path can't tell this late update from a
    // current one; the session has to know which run it belongs to. The phase must stay at the
    // second run's 0.25.
    handlers[0]({0.99, "The first run, still finishing", 1});
    scheduler.runUntilIdle();
    ASSERT_TRUE(reopened->preparation());
    EXPECT_EQ(*reopened->preparation(), (Session::Preparation{movieA, 0.25, "Repacking…", 30}));
}

// Compared as written, the folders "A/." and "A/../A" differ from "A", and the subtitle would be
// taken for one from elsewhere and copied. The paths have to be normalised before the comparison.
TEST_F(OpenFlowTest, ASubtitleBesideItsMovieIsNotCopiedAgainHoweverItsPathIsWritten)
{
    dir.write("A/Film.A.nl.srt", "1\n00:00:01,000 --> 00:00:02,000\nHallo allemaal\n");
    session->open(movieA, false);
    scheduler.advance(2);
    for (const fs::path& given : {dir / "A/./Film.A.nl.srt", dir / "A/../A/Film.A.nl.srt", dir / "A//Film.A.nl.srt"}) {
        session->open(given, false);
        scheduler.advance(2);
        ASSERT_TRUE(session->playback()) << given;
        EXPECT_EQ(session->playback()->source, movieA) << given;
    }
    // Counts the entries after all three openings: a copy made by any of them would make it more
    // than two.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "A"))
        ++files;
    EXPECT_EQ(files, 2u) << "only the movie and its subtitle";
}

TEST_F(OpenFlowTest, AnAppleNativeMovieIsReadyWithItsSourceAsTheFile)
{
    script.playAsIs = true;
    session->open(movieA, false);
    scheduler.advance(2);
    ASSERT_TRUE(session->playback());
    // The preparer returned the movie's own path, so nothing was written and playback uses the
    // source.
    EXPECT_EQ(session->playback()->file, session->playback()->source);
}

TEST_F(OpenFlowTest, OpeningBWhilePreparingADropsEverythingOfA)
{
    session->open(movieA, false);
    scheduler.advance(0.5);
    session->open(movieB, true);
    // Taken once B is open, so a phase recorded from here on that belongs to A is a late one.
    const size_t phasesBeforeB = phases.size();
    // Long enough for both: A would have ended at 2 seconds and B ends at 2.5, so a late result or
    // failure of A would show up.
    scheduler.advance(10);

    ASSERT_EQ(script.runs.size(), 2u);
    EXPECT_EQ(script.runs[1]->forceTranscode, true);
    EXPECT_TRUE(session->lastWasTranscode());
    ASSERT_TRUE(session->playback());
    EXPECT_EQ(session->playback()->source, movieB);
    for (size_t i = phasesBeforeB; i < phases.size(); ++i) {
        const auto& phase = phases[i];
        if (const auto* p = std::get_if<Session::Preparation>(&phase)) {
            EXPECT_EQ(p->source, movieB);
        }
        if (const auto* p = std::get_if<Session::Playback>(&phase)) {
            EXPECT_EQ(p->source, movieB);
        }
        EXPECT_FALSE(std::holds_alternative<Session::Failure>(phase));
    }
}

// The last field of the failure says whether re-encoding is offered. It is true after the normal
// open; once the movie was opened with forceTranscode the same failure has it false, as there is
// nothing more to try.
TEST_F(OpenFlowTest, AFailureOffersReEncodingOnlyAfterANormalOpen)
{
    script.failWith = "The file couldn't be read.";
    test::LogCapture log;
    session->open(movieA, false);
    scheduler.advance(2);
    EXPECT_EQ(session->phase.get(), (Session::Phase{Session::Failure{movieA, "The file couldn't be read.", true}}));
    EXPECT_TRUE(log.contains("error: prepare failed: The file couldn't be read."));
    EXPECT_EQ(session->title(), "Film A");

    session->open(movieA, true);
    scheduler.advance(2);
    EXPECT_EQ(session->phase.get(), (Session::Phase{Session::Failure{movieA, "The file couldn't be read.", false}}));
}

TEST_F(OpenFlowTest, APreparationErrorSaysWhatToDoKeepsTheToolsWordsApartAndOffersOnlyWhatCanWork)
{
    const std::string probeText = "[matroska,webm @ 0x5558dc7fe680] EBML header parsing failed";
    // An error the preparer throws, whether the movie was opened with re-encoding forced, and what
    // the failure must then hold: a message for the user, the tool's output kept apart as details,
    // and whether re-encoding is offered.
    struct Case {
        PrepareError error;
        bool forced;
        std::string message;
        std::string details;
        bool canTranscode;
    };
    // Re-encoding is offered in one row only: ffmpeg failed and it wasn't forced yet. The same
    // error with forced set changes both message and offer. Sizes are shown in decimal units with
    // one digit: 4,200,000,000 bytes read as 4.2 GB.
    const std::vector<Case> cases{
        {PrepareError::probeFailed(probeText), false,
            "This file couldn't be read as a movie: choose a video file, or check that this one is complete.",
            probeText, false},
        {PrepareError::ffmpegFailed("Conversion failed!"), false,
            "ffmpeg couldn't convert this movie as it is: re-encoding it may work, but takes longer.",
            "Conversion failed!", true},
        {PrepareError::ffmpegFailed("Conversion failed!"), true,
            "ffmpeg couldn't convert this movie, even re-encoding it: choose another movie.", "Conversion failed!",
            false},
        {PrepareError::toolsMissing(), false,
            "Telvane needs ffmpeg to prepare movies: install it with your package manager (sudo apt install ffmpeg), "
            "then start Telvane again.",
            "", false},
        {PrepareError::notEnoughSpace(4'200'000'000, 1'000'000'000), false,
            "There isn't enough free disk space to prepare this movie (it needs about 4.2 GB, 1.0 GB is free): free up "
            "some space, then open it again.",
            "", false},
        {PrepareError::unreadable(), false,
            "This file can't be read: check that it still exists and that you may open it.", "", false},
        {PrepareError::noVideo(), false, "This file has no video in it: choose a movie file.", "", false},
    };
    for (const auto& c : cases) {
        script.failWithError = c.error;
        // One capture per row, so a line logged for an earlier row can't satisfy the check below.
        // The session itself is reused.
        test::LogCapture log;
        session->open(movieA, c.forced);
        scheduler.advance(2);
        ASSERT_TRUE(session->failure()) << c.message;
        EXPECT_EQ(*session->failure(), (Session::Failure{movieA, c.message, c.canTranscode, c.details}));
        // The log keeps the tool's own words.
        EXPECT_TRUE(log.contains("error: prepare failed: " + std::string(c.error.what()))) << c.message;
    }
}

TEST_F(OpenFlowTest, CancelReturnsToIdleAndDropsTheRunningPreparation)
{
    test::LogCapture log;
    session->open(movieA, false);
    scheduler.advance(0.5);
    session->cancel();
    EXPECT_TRUE(session->isIdle());
    EXPECT_FALSE(session->preparationTask());
    // Well past the two seconds a run takes, so a run that had survived the cancellation would
    // have ended by now and changed the phase.
    scheduler.advance(10);
    EXPECT_TRUE(session->isIdle());
    EXPECT_FALSE(script.runs[0]->finished) << "the scripted run saw the cancellation in its sleep";
    // Cancelling ends the run early, but that is no failure and must not be logged as one.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("prepare failed"), std::string::npos) << line;
    EXPECT_EQ(session->title(), "Telvane");
    // Offering the movie again is offering to prepare it anew; opening it ends that.
    EXPECT_TRUE(session->preparationCancelled());
    session->open(movieA, false);
    EXPECT_FALSE(session->preparationCancelled());
}

TEST_F(OpenFlowTest, ClosingTheWindowStopsThePreparation)
{
    session->open(movieA, false);
    scheduler.advance(0.5);
    // It is close() that stops the run. Dropping the session alone lets the run go on to its end,
    // as AGoneSessionIgnoresItsTaskAndUpdates shows.
    session->close();
    session.reset();
    scheduler.advance(10);
    EXPECT_FALSE(script.runs[0]->finished) << "the scripted run saw the cancellation in its sleep";
}

TEST_F(OpenFlowTest, AFailureThatArrivesAfterCancellationIsNotShown)
{
    // A preparer that ignores cancellation and fails anyway.
    Session::Environment stubborn{[](fs::path, bool, Preparer::UpdateHandler) -> Task<Preparer::Result> {
        // Sleeps in real time on another thread, so moving the virtual clock wouldn't bring it to
        // an end.
        auto work = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
        co_await background(work);
        throw std::runtime_error("late failure");
    }, std::make_shared<test::MemoryDefaults>()};
    auto other = Session::create(std::move(stubborn));
    other->open(movieA, false);
    scheduler.runUntilIdle();
    // Kept before cancel(), after which the session no longer gives out the task. The handle is
    // needed to wait for the late failure.
    TaskHandle first = *other->preparationTask();
    other->cancel();
    // Waits until the task has really ended; checking for idle any sooner would pass before the
    // failure had arrived.
    ASSERT_TRUE(scheduler.runUntil([&] { return first.isDone(); }));
    EXPECT_TRUE(other->isIdle());
}

TEST_F(OpenFlowTest, NothingAtThePathFailsWithoutTouchingTheRunningPreparation)
{
    session->open(movieA, false);
    scheduler.runUntilIdle();
    session->open(dir / "gone/Missing.mkv", false);
    EXPECT_EQ(session->phase.get(),
        (Session::Phase{Session::Failure{
            std::nullopt, "No movie found at Missing.mkv: choose a movie file, or a folder with one in it.", false}}));
    // This failure names no movie, so the title falls back to "Telvane", while a failed
    // preparation keeps the movie's title. Only the phase changes: the task for movieA runs on.
    EXPECT_EQ(session->title(), "Telvane");
    EXPECT_FALSE(session->preparationTask()->isCancelled());
}

TEST_F(OpenFlowTest, TheFailureNamesAFolderGivenWithATrailingSlash)
{
    // filename() of a path that ends in a slash is empty, so the name in the message has to come
    // from the part before the slash.
    session->open(dir / "nowhere/", false);
    ASSERT_TRUE(session->failure());
    EXPECT_EQ(session->failure()->message,
        "No movie found at nowhere: choose a movie file, or a folder with one in it.");
}

TEST_F(OpenFlowTest, AnUpdateForAnotherMovieIsDropped)
{
    // The update callback of A's run, kept and called after B has started.
    // The handler's home is a parameter, not a capture: the frame may outlive the lambda.
    Preparer::UpdateHandler keptFromA;
    auto keep = [](Preparer::UpdateHandler* kept, fs::path, bool, Preparer::UpdateHandler onUpdate)
        -> Task<Preparer::Result> {
        // Only the first call stores its handler. B's run comes through here as well and must not
        // replace the one kept from A.
        if (!*kept)
            *kept = onUpdate;
        co_await sleepFor(100);
        co_return Preparer::Result{};
    };
    // bind_front puts the address of keptFromA in front of the arguments, so each call receives it
    // as a parameter. The variable is declared before the session and outlives it.
    Session::Environment keeping{std::bind_front(keep, &keptFromA), std::make_shared<test::MemoryDefaults>()};
    auto other = Session::create(std::move(keeping));
    other->open(movieA, false);
    scheduler.runUntilIdle();
    other->open(movieB, false);
    scheduler.runUntilIdle();
    // Called from another thread, as a preparer may do; the scheduler runs afterwards so that the
    // update would be delivered if it were accepted.
    std::thread([&] { keptFromA({0.9, "Stale", 1}); }).join();
    scheduler.runUntilIdle();
    ASSERT_TRUE(other->preparation());
    EXPECT_EQ(other->preparation()->source, movieB);
    // This preparer reports no updates of its own, so B still shows the opening text; "Stale" here
    // would mean that A's update got through.
    EXPECT_EQ(other->preparation()->stage, "Looking at the file…");
    other->cancel();
}

TEST_F(OpenFlowTest, AGoneSessionIgnoresItsTaskAndUpdates)
{
    session->open(movieA, false);
    scheduler.runUntilIdle();
    // The observer reads the phase through the session pointer, so it is removed before that
    // pointer is cleared.
    subscription.reset();
    session.reset();
    scheduler.advance(10);  // the scripted run ends; nothing is there to receive it
    // The run wasn't cancelled: it went through both sleeps, and its second update and its result
    // found no session, which must not crash.
    EXPECT_TRUE(script.runs[0]->finished);
}

TEST_F(OpenFlowTest, TitleIsTelvaneWhenIdle)
{
    EXPECT_TRUE(session->isIdle());
    EXPECT_EQ(session->title(), "Telvane");
}

}  // namespace
}  // namespace telvane
