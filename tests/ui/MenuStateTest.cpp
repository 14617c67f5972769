// Menu titles and enabled states for every phase, the actions' second look at the state, and
// which screen a window shows.
#include "common/MemoryDefaults.h"
#include "common/TestSupport.h"

#include "session/Session.h"
#include "support/Defaults.h"
#include "ui/ContentScreen.h"
#include "ui/MenuState.h"
#include "ui/PlaybackCommands.h"

#include <stdexcept>

namespace telvane {
namespace {

namespace fs = std::filesystem;
using ui::MenuState;

// Checks how menu titles, enabled flags and the visible screen are derived from a Session and its
// playback commands. FakeCommands answers each query from a plain field and records the actions it
// receives, so a test can set the answers and the Session's phase independently.
// PhaseTest::sessionIn builds a real Session on virtual time, with a scripted prepare in place of
// real conversion, and stops it in the wanted phase. The tests then pass the pair to
// MenuState::of, MenuActions and ContentScreen, and the last one swaps the fake for the commands
// made by forSession.
struct FakeCommands final : ui::PlaybackCommands {
    bool playing = false, canPlay = false, canStart = false, canControl = false;
    double time = 4;
    int plays = 0, startOvers = 0;
    std::vector<double> seeks;
    bool isPlaying() const override { return playing; }
    bool canPlayAction() const override { return canPlay; }
    void playAction() override { ++plays; }
    bool canStartOver() const override { return canStart; }
    void startOver() override { ++startOvers; }
    bool canControlPlayback() const override { return canControl; }
    double currentTime() const override { return time; }
    void seek(double seconds) override { seeks.push_back(seconds); }
    std::vector<Subscription> observe(std::function<void()>) override { return {}; }
};

enum class Phase { idle, resume, preparing, ready, failed };

// A Session brought to `phase` through the open flow, on virtual time.
class PhaseTest : public test::MainThreadTest {
protected:
    // Shared by the Sessions one test creates: after the resume phase has stored lastMovie,
    // nothing in this fixture removes it again.
    std::shared_ptr<test::MemoryDefaults> store = std::make_shared<test::MemoryDefaults>();
    std::shared_ptr<Session> sessionIn(Phase phase)
    {
        fs::path film = dir.write("Film.mkv", "x");
        // This flag belongs to the class, not to one Session, so it is set on each call and before
        // create. Otherwise a phase would inherit the value left by an earlier Session or test.
        Session::offeredLastMovie = phase != Phase::resume;
        if (phase == Phase::resume)
            store->setString(film.string(), "lastMovie");
        Session::Environment environment;
        // Captured by value because a preparation can still be suspended after sessionIn has
        // returned.
        environment.prepare = [phase](fs::path movie, bool, Preparer::UpdateHandler) {
            return prepare(phase, std::move(movie));
        };
        environment.defaults = store;
        auto session = Session::create(std::move(environment));
        // These two phases are starting states: they differ by the flag and the stored path above,
        // and neither opens a file.
        if (phase == Phase::idle || phase == Phase::resume)
            return session;
        session->open(film, false);
        // One virtual second outlasts the 0.5 second sleep in prepare, so ready and failed have
        // settled, while the 3600 second sleep keeps preparing suspended.
        scheduler.advance(1);
        return session;
    }
    // Static and with by-value parameters, so the coroutine frame owns what it uses after the
    // sleep. A coroutine lambda would reach its captures through the lambda object, which may be
    // gone by then.
    static Task<Preparer::Result> prepare(Phase phase, fs::path movie)
    {
        co_await sleepFor(phase == Phase::preparing ? 3600 : 0.5);
        if (phase == Phase::failed)
            throw std::runtime_error("It broke.");
        co_return Preparer::Result{movie, "Already plays on Apple TV", {}};
    }
    test::TempDir dir;
};

struct Row {
    Phase phase;
    FakeCommands commands;
    MenuState expected;
    std::string screen;
};

TEST_F(PhaseTest, MenuItemsFollowThePhaseAndThePlaybackCommands)
{
    FakeCommands none;
    FakeCommands playing;
    playing.playing = playing.canPlay = playing.canStart = playing.canControl = true;
    FakeCommands paused = playing;
    paused.playing = false;
    // Playing with the permissions off: the title must follow isPlaying while the enabled flags
    // follow the permissions.
    FakeCommands handingOver;  // playing, but a handover is under way
    handingOver.playing = true;
    FakeCommands resumable;
    resumable.canPlay = resumable.canStart = true;

    // In the expected states the first flag is true just for ready and the fifth value just for
    // preparing. The title follows isPlaying, the third and fourth values follow canPlay and
    // canStart, and the last follows canControl.
    const std::vector<Row> rows{
        {Phase::idle, none, {false, "Play", false, false, false, false}, "start"},
        {Phase::resume, resumable, {false, "Play", true, true, false, false}, "movie"},
        {Phase::preparing, none, {false, "Play", false, false, true, false}, "movie"},
        {Phase::preparing, resumable, {false, "Play", true, true, true, false}, "movie"},
        {Phase::ready, paused, {true, "Play", true, true, false, true}, "movie"},
        {Phase::ready, playing, {true, "Pause", true, true, false, true}, "movie"},
        {Phase::ready, handingOver, {true, "Pause", false, false, false, false}, "movie"},
        {Phase::failed, none, {false, "Play", false, false, false, false}, "failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.phase));
        std::shared_ptr<Session> session = sessionIn(row.phase);
        EXPECT_EQ(MenuState::of(session.get(), &row.commands), row.expected);
        // Indexed by the enum's numeric value, so this order must match ContentScreen's: 0 is
        // start, 1 is failed, 2 is movie.
        const char* screens[] = {"start", "failed", "movie"};
        EXPECT_EQ(screens[static_cast<int>(ui::ContentScreen::of(*session))], row.screen);
    }
}

TEST_F(PhaseTest, WithoutAFocusedSessionEverythingIsOffAndPlayReadsPlay)
{
    FakeCommands playing;
    // The commands would allow playing and control, so an all-off state can come only from the
    // null Session.
    playing.playing = playing.canPlay = playing.canControl = true;
    EXPECT_EQ(MenuState::of(nullptr, &playing), MenuState{});
    EXPECT_EQ(MenuState{}.playTitle, "Play");
    // The actions do nothing without a Session or commands.
    ui::MenuActions::playPause(nullptr);
    ui::MenuActions::skip(nullptr, 10);
    ui::MenuActions::cancelPreparing(nullptr);
    ui::MenuActions::reveal(nullptr);
}

TEST_F(PhaseTest, ActionsLookAgainWhenTheyRun)
{
    FakeCommands commands;
    commands.time = 4;
    // The permissions are still false, so these three calls must be refused at the moment they
    // run, whatever a menu showed before.
    ui::MenuActions::skip(&commands, -10);
    ui::MenuActions::playPause(&commands);
    ui::MenuActions::startOver(&commands);
    EXPECT_TRUE(commands.seeks.empty());
    EXPECT_EQ(commands.plays + commands.startOvers, 0);

    commands.canControl = commands.canPlay = commands.canStart = true;
    // At 0:04, back 10 seconds asks for -6: bounding it is the Session's business.
    ui::MenuActions::skip(&commands, -10);
    ui::MenuActions::skip(&commands, 60);
    // Both targets count from 4, as the fake's seek records without moving time: 4 - 10 = -6 and 4
    // + 60 = 64.
    EXPECT_EQ(commands.seeks, (std::vector<double>{-6, 64}));
    ui::MenuActions::playPause(&commands);
    ui::MenuActions::startOver(&commands);
    EXPECT_EQ(commands.plays, 1);
    EXPECT_EQ(commands.startOvers, 1);

    // Cancel only while preparing.
    std::shared_ptr<Session> ready = sessionIn(Phase::ready);
    ui::MenuActions::cancelPreparing(ready.get());
    EXPECT_TRUE(ready->playback());
    // No time is advanced after the cancel, so the Session must be idle as soon as the call
    // returns.
    std::shared_ptr<Session> preparing = sessionIn(Phase::preparing);
    ui::MenuActions::cancelPreparing(preparing.get());
    EXPECT_TRUE(preparing->isIdle());
}

TEST_F(PhaseTest, TheMovieScreenShowsWhatTheWindowIsDoing)
{
    std::shared_ptr<Session> resume = sessionIn(Phase::resume);
    EXPECT_EQ(ui::ContentScreen::movieTitle(*resume), "Film");
    // The phase is still idle although the movie screen is shown; the title comes from the stored
    // path, Film.mkv without its extension.
    EXPECT_EQ(ui::ContentScreen::phaseName(*resume), "idle");
    std::shared_ptr<Session> ready = sessionIn(Phase::ready);
    EXPECT_EQ(ui::ContentScreen::phaseText(*ready), "Ready");
    EXPECT_EQ(ui::ContentScreen::phaseName(*ready), "ready");
    std::shared_ptr<Session> preparing = sessionIn(Phase::preparing);
    // The scripted prepare ignores its update handler, so this is the text shown before any
    // progress arrives.
    EXPECT_EQ(ui::ContentScreen::phaseText(*preparing), "Looking at the file…");
}

TEST_F(PhaseTest, TheSessionsPlaybackCommandsFollowItAndStopWithIt)
{
    std::shared_ptr<Session> session = sessionIn(Phase::ready);
    auto commands = ui::PlaybackCommands::forSession(session);
    int changes = 0;
    // The returned subscriptions must be kept, as they hold the callback in place; they are
    // cleared below before the Session goes.
    auto observing = commands->observe([&] { ++changes; });
    // Nothing here plays yet: the window is not routed, so nothing may be controlled.
    EXPECT_FALSE(commands->canControlPlayback());
    EXPECT_FALSE(commands->canPlayAction());
    session->cancel();
    // One cancel may change several observed fields, so the number of notifications is left open.
    EXPECT_GT(changes, 0);
    observing.clear();
    session.reset();
    EXPECT_FALSE(commands->isPlaying());
    EXPECT_EQ(commands->currentTime(), 0);
    commands->startOver();  // a gone Session is left alone
}

}  // namespace
}  // namespace telvane
