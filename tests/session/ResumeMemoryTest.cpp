// Resume memory of the session: positions, the last movie, the timeline before playback,
// starting over, the save at quitting and the copy from the predecessor's store.
#include "session/Session.h"

#include "common/FakePlayback.h"
#include "common/TestSupport.h"
#include "platform/SqliteDefaults.h"
#include "support/Defaults.h"
#include "support/Lifecycle.h"
#include "support/Paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace telvane {
namespace {

namespace fs = std::filesystem;

// NaN never equals itself, so a NaN that reached the store would fail each comparison with a
// Stored value below.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Gives the source itself back as the prepared file, so a session that opens it gets to the ready
// phase as soon as the scheduler has run.
Task<Preparer::Result> playableAsIs(fs::path movie, bool, Preparer::UpdateHandler)
{
    co_return Preparer::Result{movie, "playable as it is", {}};
}

Task<Preparer::Result> neverDone(fs::path movie, bool, Preparer::UpdateHandler)
{
    // The sleep is far longer than a test runs, which holds the session in the preparing phase.
    // The tests that use it end with cancel().
    co_await sleepFor(1e9);
    co_return Preparer::Result{movie, "", {}};
}

Task<Preparer::Result> failing(fs::path, bool, Preparer::UpdateHandler)
{
    throw std::runtime_error("The file is damaged.");
    // The throw comes first, so this is not reached, but co_return is what makes the function a
    // coroutine. Without it the exception would leave the call itself instead of going through the
    // task.
    co_return Preparer::Result{};
}

// The path goes in exactly as given, with nothing taken out, so callers pass it in the cleaned
// form the session uses for its keys.
std::string key(const std::string& prefix, const fs::path& source) { return prefix + source.string(); }

// Sessions made by one fixture share its store and its fake media, so what one session saves the
// next one finds. The store lies in stateDir and the movies in dir, two separate temporary
// folders. stateDir is declared before the store so that the folder outlives the fixture's hold on
// the database.
class ResumeMemoryTest : public test::MainThreadTest {
protected:
    ResumeMemoryTest()
    {
        // Only the tests about the offer at creation want it.
        Session::offeredLastMovie = true;
    }

    // Each test has a store of its own and a predecessor's store beside it.
    test::TempDir stateDir;
    std::shared_ptr<SqliteDefaults> store = std::make_shared<SqliteDefaults>(stateDir / "Telvane" / "defaults.sqlite3");
    Defaults& defaults() { return *store; }
    // Only names the path. A test that wants a predecessor's store has to write one there first.
    fs::path predecessorFile() const { return stateDir / "Lumatra" / "defaults.sqlite3"; }

    // Writes a real file, because opening a path that does not exist fails at once. Its content
    // does not matter, since the media behind the session is fake.
    fs::path movie(const std::string& name = "Film.mkv") { return dir.write(name, "movie"); }

    std::shared_ptr<Session> session(Session::PrepareFunction prepare = playableAsIs)
    {
        // The reader runs when the session calls it, not when the fixture is built, so a test can
        // write the predecessor's store just before it makes a session. It captures the fixture,
        // which must therefore outlive its use.
        Session::Environment environment{
            std::move(prepare), store, [this] { return SqliteDefaults::readFile(predecessorFile()); }};
        environment.media = media;
        return Session::create(std::move(environment));
    }

    static test::FakePlayer& playerOf(Session& session)
    {
        // The session must already have a player. The cast to a reference throws std::bad_cast if
        // that is not the fake one, so a wrong setup shows up here.
        return dynamic_cast<test::FakePlayer&>(*session.player.get());
    }

    // Opens the movie, lets the preparation and the load run out, then sets the length. A length
    // of 0, NaN or infinity makes a ready movie whose length is unknown. The check inside is an
    // EXPECT, because the ASSERT macros work only in functions that return void.
    std::shared_ptr<Session> readySession(const fs::path& source, double length)
    {
        auto ready = session();
        ready->open(source, false);
        scheduler.runUntilIdle();
        EXPECT_TRUE(ready->playback());
        // The player knows the length from its item.
        playerOf(*ready).fakeItem()->setDuration(length);
        // The session has a length of its own beside the item's, and savedTimeline() goes by this
        // one.
        ready->duration = length;
        return ready;
    }

    // The stored "position:", "duration:" and "finished:" values of `source`.
    struct Stored {
        std::optional<DefaultsValue> position, duration, finished;
        // Compares the kind of value as well as the number: a length stored as the whole number
        // 6000 would not equal number(6000), which is a double. A missing key equals only a
        // missing key.
        bool operator==(const Stored&) const = default;
    };
    // Reads the raw values rather than through savedPosition(), so a stored position of ten
    // seconds or less would be seen here too.
    Stored stored(const fs::path& source)
    {
        return {defaults().objectForKey(key("position:", source)), defaults().objectForKey(key("duration:", source)),
            defaults().objectForKey(key("finished:", source))};
    }

    test::TempDir dir;
    std::shared_ptr<test::FakeMedia> media = test::FakeMedia::make();
};

std::optional<DefaultsValue> number(double value) { return DefaultsValue(value); }
const std::optional<DefaultsValue> none;
const std::optional<DefaultsValue> yes = DefaultsValue(true);

TEST_F(ResumeMemoryTest, ASavedPositionIsOneAboveTenSeconds)
{
    // The limit itself is left out: 10.0 gives nothing, 10.5 is kept. Text that looks like a
    // number is not parsed, while a stored integer is converted, 1200 to 1200.0.
    const struct {
        const char* name;
        std::optional<DefaultsValue> value;
        std::optional<double> expected;
    } cases[] = {
        {"missing", none, std::nullopt},
        {"10.0", number(10.0), std::nullopt},
        {"10.5", number(10.5), 10.5},
        {"text", DefaultsValue(std::string("1200")), std::nullopt},
        {"a whole number", DefaultsValue(std::int64_t(1200)), 1200.0},
    };
    const fs::path source = movie();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one key, so a case without a value removes it instead of inheriting the
        // value of the case before.
        if (c.value)
            defaults().setObject(*c.value, key("position:", source));
        else
            defaults().removeObject(key("position:", source));
        EXPECT_EQ(Session::savedPosition(defaults(), source), c.expected);
    }
    // The key is made from the path with "." and ".." taken out.
    defaults().setDouble(300, key("position:", source));
    // The folder "sub" is never created, so the lookup cannot depend on it being there.
    EXPECT_EQ(Session::savedPosition(defaults(), dir / "." / "sub" / ".." / "Film.mkv"), 300.0);
}

TEST_F(ResumeMemoryTest, RememberingFollowsTheTenSecondAndOneMinuteRules)
{
    // A position is kept from more than 10 s in until 60 s before the end. At 5940 of 6000 exactly
    // 60 s are left: the position is stored and the finished mark goes. At 5941 only 59 s are
    // left: the position goes and the mark comes. At 8 s the old 1200 stays, yet the length is
    // still written. With an unknown length there is no end to measure from, so 5990 is stored as
    // a plain position. An invalid time stops everything, the length included.
    const struct {
        const char* name;
        double duration;
        Stored before;
        double time;
        Stored after;
    } cases[] = {
        {"30 s without a duration", 0, {}, 30, {number(30), none, none}},
        {"10.0 s is too early", 0, {}, 10.0, {}},
        {"10.5 s counts", 0, {}, 10.5, {number(10.5), none, none}},
        {"60 s left of 6,000 s", 6000, {none, none, yes}, 5940, {number(5940), number(6000), none}},
        {"59 s left of 6,000 s", 6000, {number(1200), none, none}, 5941, {none, number(6000), yes}},
        {"8 s after 1,200 s", 6000, {number(1200), none, none}, 8, {number(1200), number(6000), none}},
        {"past the end", 6000, {number(1200), none, none}, 7000, {none, number(6000), yes}},
        {"an indefinite duration is unknown", nan, {}, 5990, {number(5990), none, none}},
        {"an infinite duration is unknown", infinity, {}, 5990, {number(5990), none, none}},
        {"an invalid time writes nothing", 6000, {number(1200), none, none}, nan, {number(1200), none, none}},
        {"an indefinite time writes nothing", 6000, {number(1200), none, none}, infinity, {number(1200), none, none}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file for each case gives it keys of its own, so nothing stored by one case reaches the
        // next.
        const fs::path source = movie("case " + std::to_string(index++) + ".mkv");
        // Only a position and a finished mark are set up, as no case starts with a stored length.
        if (c.before.position)
            defaults().setObject(*c.before.position, key("position:", source));
        if (c.before.finished)
            defaults().setObject(*c.before.finished, key("finished:", source));
        auto ready = readySession(source, c.duration);
        ready->rememberPosition(c.time);
        EXPECT_EQ(stored(source), c.after);
    }
}

TEST_F(ResumeMemoryTest, AWatchedMovieGetsAPositionAgainWhenPlayedEarlier)
{
    const fs::path source = movie();
    auto ready = readySession(source, 6000);
    ready->rememberPosition(1200);
    // Just 10 s are left of 6000, so this counts as watched and drops the 1200 stored a line
    // earlier.
    ready->rememberPosition(5990);
    EXPECT_EQ(stored(source), (Stored{none, number(6000), yes}));
    ready->rememberPosition(3000);
    EXPECT_EQ(stored(source), (Stored{number(3000), number(6000), none}));
}

TEST_F(ResumeMemoryTest, NothingIsRememberedOutsideTheReadyPhase)
{
    const fs::path source = movie();
    auto preparing = session(neverDone);
    preparing->open(source, false);
    scheduler.runUntilIdle();
    ASSERT_TRUE(preparing->preparation());

    auto failed = session(failing);
    failed->open(source, false);
    scheduler.runUntilIdle();
    ASSERT_TRUE(failed->failure());

    // This session has opened nothing, so it has no movie to save a position for.
    auto idle = session();
    auto cancelled = readySession(source, 6000);
    cancelled->cancel();

    // Taken after the cancel above, because cancelling a ready movie writes its length. An earlier
    // snapshot would differ for that reason alone.
    const DefaultsDictionary before = defaults().dictionaryRepresentation();
    for (Session* s : {preparing.get(), failed.get(), idle.get(), cancelled.get()}) {
        // 3000 of 6000 s passes both the ten-second and the one-minute rule, so only the phase can
        // keep the position from being written.
        s->duration = 6000;
        s->rememberPosition(3000);
    }
    EXPECT_EQ(defaults().dictionaryRepresentation(), before);
    // Cancelling the ready movie kept what it knew at 0 s: its length, no position.
    EXPECT_EQ(stored(source), (Stored{none, number(6000), none}));
    preparing->cancel();
}

TEST_F(ResumeMemoryTest, OpeningRecordsTheLastMovie)
{
    const fs::path source = movie();
    auto window = session(neverDone);
    window->open(source, false);
    // The scheduler has not run and the preparation would not end anyway, so the movie is recorded
    // by open() itself.
    EXPECT_EQ(defaults().stringForKey("lastMovie"), source.string());

    // A path without a file fails inside open(), before it can replace the last movie that was
    // recorded.
    window->open(dir / "nothing here", false);
    ASSERT_TRUE(window->failure());
    EXPECT_EQ(defaults().stringForKey("lastMovie"), source.string());
    window->cancel();
}

TEST_F(ResumeMemoryTest, TheLastMovieNeedsItsFileAndCarriesItsTimeline)
{
    EXPECT_EQ(Session::loadLastMovie(defaults()), std::nullopt);

    defaults().setString((dir / "gone.mkv").string(), "lastMovie");
    EXPECT_EQ(Session::loadLastMovie(defaults()), std::nullopt);
    EXPECT_EQ(defaults().stringForKey("lastMovie"), (dir / "gone.mkv").string());  // left as it is

    // A number under the key is not a path, and is treated like a missing last movie.
    defaults().setDouble(12, "lastMovie");
    EXPECT_EQ(Session::loadLastMovie(defaults()), std::nullopt);

    const fs::path source = movie();
    defaults().setString(source.string(), "lastMovie");
    // Five seconds is below the limit for a saved position, so the last movie comes back with its
    // length but without a position.
    defaults().setDouble(5, key("position:", source));
    defaults().setDouble(6000, key("duration:", source));
    EXPECT_EQ(Session::loadLastMovie(defaults()), (Session::LastMovie{source, std::nullopt, 6000.0}));

    defaults().setDouble(1200, key("position:", source));
    // A stored length of 0 counts as unknown, while the position beside it is still used.
    defaults().setDouble(0, key("duration:", source));
    EXPECT_EQ(Session::loadLastMovie(defaults()), (Session::LastMovie{source, 1200.0, std::nullopt}));

    // Stored as opened; its resume keys are those of the standardised path.
    const fs::path roundabout = dir / "." / "Film.mkv";
    defaults().setString(roundabout.string(), "lastMovie");
    EXPECT_EQ(Session::loadLastMovie(defaults()), (Session::LastMovie{roundabout, 1200.0, std::nullopt}));
}

TEST_F(ResumeMemoryTest, OnlyTheFirstWindowOffersTheLastMovieUntilCancelled)
{
    const fs::path source = movie();
    defaults().setString(source.string(), "lastMovie");
    defaults().setDouble(1200, key("position:", source));
    // Has to come before the first session is made, since the offer is taken at creation.
    Session::offeredLastMovie = false;

    auto first = session();
    auto second = session();
    EXPECT_EQ(first->lastMovie.get(), (Session::LastMovie{source, 1200.0, std::nullopt}));
    EXPECT_EQ(second->lastMovie.get(), std::nullopt);

    // Cancelling loads the last movie from the store whether or not another window has had the
    // offer.
    second->cancel();
    EXPECT_EQ(second->lastMovie.get(), (Session::LastMovie{source, 1200.0, std::nullopt}));
}

TEST_F(ResumeMemoryTest, TheSavedTimelineComesFromThePhase)
{
    const fs::path source = movie();
    using Timeline = std::optional<std::pair<double, double>>;

    auto idle = session();
    // An idle session takes its timeline from the last movie. A missing position counts as 0, and
    // 7000 of 6000 s is held to 6000. Without a length there is no timeline, even when a position
    // is known.
    const struct {
        const char* name;
        std::optional<Session::LastMovie> lastMovie;
        Timeline expected;
    } idleCases[] = {
        {"no last movie", std::nullopt, std::nullopt},
        {"no position", Session::LastMovie{source, std::nullopt, 6000.0}, std::pair(0.0, 6000.0)},
        {"a position", Session::LastMovie{source, 1200.0, 6000.0}, std::pair(1200.0, 6000.0)},
        {"a position past the end", Session::LastMovie{source, 7000.0, 6000.0}, std::pair(6000.0, 6000.0)},
        {"no duration", Session::LastMovie{source, 1200.0, std::nullopt}, std::nullopt},
    };
    for (const auto& c : idleCases) {
        SCOPED_TRACE(c.name);
        idle->lastMovie = c.lastMovie;
        EXPECT_EQ(idle->savedTimeline(), c.expected);
    }

    // The ready movie has no length yet. The last movie set next has a whole timeline, but a ready
    // session uses its own time and length, so the first answer is empty.
    auto ready = readySession(source, 0);
    ready->lastMovie = Session::LastMovie{source, 1200.0, 6000.0};
    ready->currentTime = 100;
    EXPECT_EQ(ready->savedTimeline(), std::nullopt);
    ready->duration = 6000;
    EXPECT_EQ(ready->savedTimeline(), std::pair(100.0, 6000.0));
    ready->currentTime = 7000;
    EXPECT_EQ(ready->savedTimeline(), std::pair(6000.0, 6000.0));

    auto preparing = session(neverDone);
    preparing->lastMovie = Session::LastMovie{source, 1200.0, 6000.0};
    preparing->open(source, false);
    preparing->duration = 6000;
    // Neither the last movie set before opening nor the length set after it gives a preparing
    // session a timeline.
    EXPECT_EQ(preparing->savedTimeline(), std::nullopt);
    preparing->cancel();
}

TEST_F(ResumeMemoryTest, StartingOverIsOfferedForALastMovieWithAPosition)
{
    const fs::path source = movie();
    auto idle = session();
    EXPECT_FALSE(idle->canStartOver());
    idle->lastMovie = Session::LastMovie{source, std::nullopt, 6000.0};
    EXPECT_FALSE(idle->canStartOver());
    idle->lastMovie = Session::LastMovie{source, 1200.0, 6000.0};
    EXPECT_TRUE(idle->canStartOver());

    // On this computer, with nothing routed, a ready movie cannot be controlled.
    auto ready = readySession(source, 6000);
    ready->lastMovie = Session::LastMovie{source, 1200.0, 6000.0};
    // Set by hand without a route, so the flag alone does not make the movie controllable. The
    // last movie's position does not help either once a movie is ready.
    ready->isOnAppleTV = true;
    EXPECT_FALSE(ready->canControlPlayback());
    EXPECT_FALSE(ready->canStartOver());
}

TEST_F(ResumeMemoryTest, StartingOverForgetsThePositionAndOpensTheLastMovie)
{
    const fs::path source = movie();
    defaults().setDouble(1200, key("position:", source));
    defaults().setBool(true, key("finished:", source));
    defaults().setDouble(6000, key("duration:", source));

    auto idle = session(neverDone);
    idle->startLastMovieOver();  // no last movie: nothing
    EXPECT_TRUE(idle->isIdle());

    idle->lastMovie = Session::LastMovie{source, 1200.0, 6000.0};
    // The position and the finished mark go, the length stays, and the movie is opened, all within
    // the call: the checks below run before the scheduler does.
    idle->startOver();
    EXPECT_EQ(stored(source), (Stored{none, number(6000), none}));
    ASSERT_TRUE(idle->preparation());
    EXPECT_EQ(idle->preparation()->source, source);

    // Preparing: starting over does nothing.
    defaults().setDouble(1200, key("position:", source));
    // The position was put back so that a second start over would show by removing it.
    idle->startOver();
    EXPECT_EQ(defaults().doubleForKey(key("position:", source)), 1200);
    idle->cancel();
}

TEST_F(ResumeMemoryTest, QuittingSavesThePositionToDisk)
{
    const fs::path source = movie();
    auto ready = readySession(source, 6000);
    // The time is set on the player and not on the session, and the scheduler is not run before
    // the save.
    playerOf(*ready).setTime(1234.5);
    auto gone = readySession(movie("Other.mkv"), 6000);
    playerOf(*gone).setTime(2000);
    // A session that is gone by the time of quitting must not be reached by the save. The last
    // check also shows that destroying it stored no position.
    gone.reset();

    Lifecycle::willTerminate();

    // Reads the file apart from the open store, so a value that the store held only in memory
    // would not be found.
    auto onDisk = SqliteDefaults::readFile(store->file());
    ASSERT_TRUE(onDisk);
    auto position = onDisk->find(key("position:", source));
    ASSERT_NE(position, onDisk->end());
    EXPECT_EQ(position->second, DefaultsValue(1234.5));
    EXPECT_FALSE(onDisk->contains(key("position:", dir / "Other.mkv")));
}

TEST_F(ResumeMemoryTest, ThePredecessorsValuesAreCopiedOnceWithoutOverwriting)
{
    // Neither file is created: the values are copied by key, without a look at whether the movie
    // exists.
    const fs::path a = dir / "a.mkv", b = dir / "b.mkv";
    defaults().setDouble(900, key("position:", a));
    {
        // The block closes this store before a session reads the same file.
        SqliteDefaults predecessor(predecessorFile());
        predecessor.setDouble(1500, key("position:", a));
        predecessor.setDouble(700, key("position:", b));
        predecessor.setDouble(6000, key("duration:", b));
        predecessor.setBool(true, key("finished:", b));
        predecessor.setString(b.string(), "lastMovie");
        // These two must stay behind. "positions" begins like a resume key but lacks the colon, so
        // the match has to include it.
        predecessor.setDouble(0.5, "volume");
        predecessor.setDouble(1, "positions");
    }

    // Making a session is enough to run the copy, so the returned pointer is not kept. The
    // position of 900 already stored wins over the predecessor's 1500.
    session();
    EXPECT_EQ(defaults().objectForKey(key("position:", a)), number(900));
    EXPECT_EQ(stored(b), (Stored{number(700), number(6000), yes}));
    EXPECT_EQ(defaults().stringForKey("lastMovie"), b.string());
    EXPECT_EQ(defaults().objectForKey("volume"), none);
    EXPECT_EQ(defaults().objectForKey("positions"), none);
    EXPECT_TRUE(defaults().boolForKey("migratedFromLumatra"));

    // Once done, never again.
    defaults().removeObject(key("position:", b));
    // The predecessor's file still holds 700 for this movie, so only the mark keeps it from being
    // copied again.
    session();
    EXPECT_EQ(defaults().objectForKey(key("position:", b)), none);
}

TEST_F(ResumeMemoryTest, AnUnreadablePredecessorStoreIsTriedAgainLater)
{
    // A missing store must not set the mark, or one that appears later would be ignored.
    session();  // no store at all
    EXPECT_FALSE(defaults().boolForKey("migratedFromLumatra"));

    fs::create_directories(predecessorFile().parent_path());
    test::TempDir scratch;
    const fs::path garbage = scratch.write("garbage", "not a database");
    fs::copy_file(garbage, predecessorFile());
    session();
    EXPECT_FALSE(defaults().boolForKey("migratedFromLumatra"));
    // The failed read leaves the file as it was, neither repaired nor replaced by an empty
    // database.
    EXPECT_EQ(test::readFile(predecessorFile()), "not a database");

    // The text file has to go before a real database can be made at the same path.
    fs::remove(predecessorFile());
    const fs::path source = dir / "c.mkv";
    {
        SqliteDefaults predecessor(predecessorFile());
        predecessor.setDouble(800, key("position:", source));
    }
    session();
    EXPECT_TRUE(defaults().boolForKey("migratedFromLumatra"));
    EXPECT_EQ(defaults().doubleForKey(key("position:", source)), 800);
}

}  // namespace
}  // namespace telvane
