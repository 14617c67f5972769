// The movie screen in a real window under Xvfb: every mode drawn and saved, the timeline's hover
// bubble, a drag that seeks once, the media menu and the route menu.
#include "WindowHarness.h"

#include "FakeTracks.h"
#include "artwork/Thumbnails.h"
#include "support/Scheduler.h"
#include "TestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <memory>

namespace telvane::test {
namespace {

// One display and one application for the whole suite.
class DisplayEnvironment : public ::testing::Environment {
public:
    // Runs once before the first test. If the X server does not start, app stays null, and that is
    // what the tests look at to skip themselves.
    void SetUp() override
    {
        xvfb = std::make_unique<Xvfb>();
        if (!xvfb->running())
            return;
        // Mesa unloads its software driver (and the libxml2 it brings) when a window's GL screen
        // goes; kept loaded, what they leave behind can still be named by the leak suppressions.
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::unsetenv("QT_SCALE_FACTOR");
        // Installed before the application and the models exist, so that work for the main
        // scheduler goes to this one from the start.
        scheduler = std::make_unique<ManualScheduler>();
        Scheduler::setMain(scheduler.get());
        // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // have to outlive this function.
        static int argc = 1;
        static char name[] = "test_moviescreen";
        static char* argv[] = {name, nullptr};
        // The platform plugin is picked in this constructor, which is why QT_QPA_PLATFORM and
        // QT_SCALE_FACTOR are dealt with above and not later.
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override
    {
        // The application goes before the display server it is connected to; the other way round
        // Qt would lose its X connection while still running. The scheduler is left alone, because
        // setMain() was given a plain pointer to it.
        app.reset();
        xvfb.reset();
    }
    // Static, so that the fixture can ask for the application without holding the environment
    // object, which belongs to gtest.
    static inline std::unique_ptr<Xvfb> xvfb;
    static inline std::unique_ptr<QGuiApplication> app;
    static inline std::unique_ptr<ManualScheduler> scheduler;
};

// Registers the environment during static initialisation, before the tests are run. gtest takes
// ownership of the object, so it must not be deleted here. The variable exists just to make the
// call happen.
[[maybe_unused]] ::testing::Environment* const display = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Each test gets a harness of its own, so the model's state, the recorded actions and the chosen
// routes start out empty. The display and the application are shared, as a process can have just
// one application object.
class MovieWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but TearDown still runs; resetting the
        // empty harness there does nothing.
        if (!DisplayEnvironment::app)
            GTEST_SKIP() << "Xvfb could not be started (package xvfb)";
        harness = std::make_unique<WindowHarness>();
        poster = makePicture(960, 540);
    }
    void TearDown() override { harness.reset(); }

    // A movie playing on a TV that can be controlled, which is the remote mode. Other modes are
    // made from it by taking fields away: without isOnAppleTV it is stalled, and without the
    // device name as well it is waiting.
    static MovieState readyOnTV(double time, double duration)
    {
        MovieState state;
        state.phase = Session::Playback{"/movies/Night.Train.2019.mkv", "/movies/Night.Train.2019.mp4", {}, {}};
        state.title = "Night Train (2019)";
        state.deviceName = "Living Room";
        state.isOnAppleTV = true;
        state.isPlaying = true;
        state.currentTime = time;
        state.duration = duration;
        state.canControlPlayback = true;
        state.canPlayAction = true;
        state.hasContext = true;
        return state;
    }

    std::unique_ptr<WindowHarness> harness;
    std::shared_ptr<const Image> poster;
};

// The colour of a window pixel is near the expected one.
::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 40)
{
    // The differences of the three channels are added up, so a tolerance of 40 allows 40 in one
    // channel or about 13 in each. That leaves room for scaling, blending and JPEG loss. Alpha is
    // not compared.
    const int d = std::abs(actual.red() - expected.red()) + std::abs(actual.green() - expected.green()) +
        std::abs(actual.blue() - expected.blue());
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.name().toStdString() << " is not near "
                                         << expected.name().toStdString();
}

TEST_F(MovieWindow, EveryModeIsDrawnAndSaved)
{
    auto subtitles = group({option("Nederlands"), option("English (SDH)")});
    // mode serves three purposes: the expected name, the trace shown with a failure and the file
    // name of the saved picture.
    struct Step {
        const char* mode;
        MovieState state;
        const char* playHelp;
    };
    std::vector<Step> steps;

    // No title is set here, as an idle screen takes its title from lastMovie.
    MovieState resume;
    resume.lastMovie = Session::LastMovie{"/movies/Night.Train.2019.1080p.BluRay.mkv", 2472, 6310};
    resume.savedTimeline = std::pair{2472.0, 6310.0};
    resume.poster = poster;
    resume.hasContext = true;
    resume.canPlayAction = true;
    steps.push_back({"resume", resume, "Resume and choose an Apple TV (Space)"});

    MovieState preparing;
    preparing.phase = Session::Preparation{"/movies/Night.Train.2019.mkv", 0.42, "Converting audio to AAC", 194};
    preparing.title = "Night Train (2019)";
    preparing.poster = poster;
    preparing.hasContext = true;
    preparing.canPlayAction = true;
    steps.push_back({"preparing", preparing, "Choose an Apple TV (Space)"});

    MovieState waiting = readyOnTV(0, 6310);
    waiting.deviceName.reset();
    waiting.isOnAppleTV = false;
    waiting.isPlaying = false;
    waiting.poster = poster;
    waiting.savedTimeline = std::pair{2472.0, 6310.0};
    steps.push_back({"waiting", waiting, "Choose an Apple TV (Space)"});

    MovieState handover = readyOnTV(0, 6310);
    // deviceName is set to the same TV, which alone would read as stalled; handingOverTo takes
    // precedence.
    handover.handingOverTo = "Living Room";
    handover.isOnAppleTV = false;
    handover.canControlPlayback = false;
    handover.poster = poster;
    handover.savedTimeline = std::pair{2472.0, 6310.0};
    steps.push_back({"handover", handover, "Sending to Living Room\u2026"});

    MovieState remote = readyOnTV(2472, 6310);
    remote.poster = poster;
    remote.subtitleGroup = subtitles;
    remote.selectedSubtitle = subtitles->options()[0];
    steps.push_back({"remote", remote, "Pause (Space)"});

    MovieState stalled = readyOnTV(2472, 6310);
    stalled.isOnAppleTV = false;
    stalled.isPlaying = false;
    stalled.poster = poster;
    stalled.savedTimeline = std::pair{2472.0, 6310.0};
    steps.push_back({"stalled", stalled, "Living Room didn't take it. Try again (Space)"});

    // As when a TV stops by itself, the position is 1.4 s short of the duration and isOnAppleTV is
    // false. Without playedToEnd this would be the stalled step again.
    MovieState ended = readyOnTV(6308.6, 6310);
    ended.isOnAppleTV = false;
    ended.isPlaying = false;
    ended.playedToEnd = true;
    ended.poster = poster;
    ended.savedTimeline = std::pair{6308.6, 6310.0};
    steps.push_back({"ended", ended, "Ended. Play again on Living Room (Space)"});

    for (auto& step : steps) {
        SCOPED_TRACE(step.mode);
        // The seven states go through one and the same window, one after the other, so something
        // left over from the previous mode, such as the spinner after handover, shows up as a
        // failure in the next step.
        harness->model.setState(step.state);
        harness->settle();
        EXPECT_EQ(harness->model.mode().toStdString(), step.mode);
        EXPECT_EQ(harness->model.playHelp().toStdString(), step.playHelp);
        EXPECT_TRUE(harness->item("playButton")->isVisible());
        EXPECT_TRUE(harness->item("airPlayButton")->isVisible());
        EXPECT_TRUE(harness->item("mediaButton")->isVisible());
        // None of the steps is seeking, so handover is the one mode here that has a reason to
        // spin.
        const bool spinner = std::string(step.mode) == "handover";
        EXPECT_EQ(harness->item("playSpinner")->isVisible(), spinner);
        // The scrubber belongs to remote here; the other steps draw a plain track or nothing that
        // can be dragged.
        EXPECT_EQ(harness->item("scrubber")->isVisible(), std::string(step.mode) == "remote");
        const QImage shot = harness->grab();
        harness->save(std::string("movie-") + step.mode);
        // The poster fills the card: its middle shows the picture's sky, not the backdrop.
        QQuickItem* card = harness->item("card");
        // The same relative point, 20% in and 20% down, is read from the card and from the poster.
        // That works because the card takes the poster's proportions; for the 960 x 540 poster it
        // is pixel (192, 108).
        const QPointF middle = card->mapToScene(QPointF(card->width() * 0.2, card->height() * 0.2));
        // The grabbed image is measured in device pixels and mapToScene() in logical ones, so the
        // point has to be scaled before the lookup.
        const qreal ratio = shot.devicePixelRatio();
        EXPECT_TRUE(near(shot.pixelColor((middle * ratio).toPoint()),
            toImage(poster).pixelColor(int(poster->width() * 0.2), int(poster->height() * 0.2)), 60));
    }
}

TEST_F(MovieWindow, LongTitlesAreTruncatedInTheMiddle)
{
    MovieState state = readyOnTV(10, 6310);
    state.title = "An Extremely Long Title That Goes On And On Well Beyond What The Window Could Ever Hold (2019)";
    harness->model.setState(state);
    harness->settle(400);
    QQuickItem* title = harness->item("titleText");
    ASSERT_NE(title, nullptr);
    // The width check below goes with this one: a text could be cut short and its item still be
    // wider than the room meant for it.
    EXPECT_TRUE(title->property("truncated").toBool());
    EXPECT_LE(title->width(), 560);
}

TEST_F(MovieWindow, HoverShowsTheBubbleWithTheRightThumbnail)
{
    // A strip of ten flat colours, one frame a minute.
    TempDir strip;
    // The colours are far enough apart that a wrong frame can't pass for the right one. The
    // nearest to the sixth, (200, 40, 200), is the eighth, (120, 60, 200), at a distance of 100
    // against a tolerance of 40.
    const QColor colours[] = {QColor(200, 40, 40), QColor(40, 200, 40), QColor(40, 40, 200), QColor(200, 200, 40),
        QColor(40, 200, 200), QColor(200, 40, 200), QColor(230, 130, 30), QColor(120, 60, 200), QColor(30, 120, 60),
        QColor(220, 220, 220)};
    // File names count from 0001 and the array from 0, so frame n has colours[n - 1].
    for (int n = 1; n <= 10; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%04d.jpg", n);
        toImage(makePicture(160, 90, colours[n - 1])).save(QString::fromStdString((strip.path() / name).string()), "JPG", 95);
    }
    MovieState state = readyOnTV(120, 600);
    state.poster = poster;
    // Ten frames at 60 s cover the 600 s of the movie exactly, so each tenth of the bar has its
    // own frame.
    state.thumbnails = std::make_shared<Thumbnails>(strip.path(), 60, 10);
    harness->model.setState(state);
    harness->settle(300);

    QQuickItem* timeline = harness->item("timeline");
    ASSERT_NE(timeline, nullptr);
    EXPECT_FALSE(harness->model.bubbleVisible());
    // 55% of 600 s is 5:30, in frame 6.
    harness->move(harness->at(timeline, 0.55));
    harness->settle(600);
    EXPECT_TRUE(harness->model.bubbleVisible());
    // 0.55 * 600 = 330 s. Divided by 60 that is 5.5, which falls in the interval with index 5: the
    // file 0006.jpg and colours[5].
    EXPECT_EQ(harness->model.bubbleTime(), "5:30");
    QQuickItem* thumbnail = harness->item("bubbleThumbnail");
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_TRUE(thumbnail->isVisible());
    // The bubble fades in: a slow build may still be fading after the settle.
    const QPointF centre = thumbnail->mapToScene(QPointF(thumbnail->width() / 2, thumbnail->height() / 2));
    // Kept outside the lambda so that the message after a timeout can name the last colour seen.
    QColor seen;
    // Takes a new picture on each try until the colour fits, for up to five seconds, and so
    // depends on no fixed fade time.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QImage shot = harness->grab();
        seen = shot.pixelColor((centre * shot.devicePixelRatio()).toPoint());
        return static_cast<bool>(near(seen, colours[5]));
    }, 5000)) << seen.name().toStdString();
    harness->save("movie-hover");
    // Hovering does not touch the card's preview.
    EXPECT_TRUE(harness->actions.previews.empty());

    // Leaving hides the bubble again.
    harness->move(QPointF(5, 5));
    harness->settle(400);
    EXPECT_FALSE(harness->model.bubbleVisible());
    // The model's flag goes first and the item follows once its fade is over, hence the settle
    // before both checks.
    EXPECT_FALSE(harness->item("bubble")->isVisible());
}

TEST_F(MovieWindow, ADragSeeksOnceWhenItEnds)
{
    MovieState state = readyOnTV(60, 800);
    state.poster = poster;
    harness->model.setState(state);
    harness->settle(300);
    QQuickItem* timeline = harness->item("timeline");
    ASSERT_NE(timeline, nullptr);

    harness->move(harness->at(timeline, 0.2));
    // The press comes where the pointer already hovers, so it is the moves after it, with the
    // button held, that make the drag.
    harness->press(harness->at(timeline, 0.2));
    harness->move(harness->at(timeline, 0.5), Qt::LeftButton);
    harness->move(harness->at(timeline, 0.7), Qt::LeftButton);
    EXPECT_TRUE(harness->model.scrubbing());
    // 0.7 * 800 s = 560 s, which the leading text shows as 9:20. The state's currentTime is still
    // 60, so these values come from the scrub and not from playback.
    EXPECT_NEAR(harness->model.scrubValue(), 560, 1);
    EXPECT_EQ(harness->model.scrubLeading(), "9:20");
    EXPECT_TRUE(harness->actions.seeks.empty());  // never during the drag
    harness->settle(300);
    harness->save("movie-scrubbing");
    // The release turns the scrub value into a single seek and ends the scrubbing. Both are
    // checked without a settle in between, so they have to happen in the release itself.
    harness->release(harness->at(timeline, 0.7));
    ASSERT_EQ(harness->actions.seeks.size(), 1u);
    EXPECT_NEAR(harness->actions.seeks[0], 560, 1);
    EXPECT_FALSE(harness->model.scrubbing());

    // With Shift (which window managers leave alone) or Alt held from the press, moving by half
    // the bar moves the value by a sixteenth.
    for (Qt::KeyboardModifier fine : {Qt::ShiftModifier, Qt::AltModifier}) {
        SCOPED_TRACE(fine == Qt::ShiftModifier ? "Shift" : "Alt");
        // Cleared on each pass, so that the size of 1 below counts the seek of this drag alone.
        harness->actions.seeks.clear();
        harness->press(harness->at(timeline, 0.25), fine);
        harness->move(harness->at(timeline, 0.75), Qt::LeftButton, fine);
        // The press at a quarter of the bar is 200 s. Half the bar would be 400 s in a plain drag,
        // and an eighth of that is 50, so the value ends at 250.
        EXPECT_NEAR(harness->model.scrubValue(), 200 + 800 / 16.0, 1);
        harness->release(harness->at(timeline, 0.75), fine);
        ASSERT_EQ(harness->actions.seeks.size(), 1u);
        EXPECT_NEAR(harness->actions.seeks[0], 250, 1);
    }

    // Hovering the bar names the key of the fine drag.
    harness->move(harness->at(timeline, 0.5));
    // Waits longer than the other settles do, to give a hint that comes with a delay the time to
    // appear.
    harness->settle(900);
    EXPECT_TRUE(timeline->property("hintShown").toBool());
    EXPECT_EQ(timeline->property("hint").toString(), "Drag to scrub · hold Shift to scrub finely");
    harness->save("movie-timeline-tip");
}

TEST_F(MovieWindow, ControlsCallTheirActions)
{
    MovieState state = readyOnTV(600, 6000);
    state.poster = poster;
    auto dutch = option("Nederlands");
    auto english = option("English (SDH)");
    state.subtitleGroup = group({dutch, english});
    state.selectedSubtitle = dutch;
    harness->model.setState(state);
    harness->settle(300);

    harness->click(harness->item("backButton"));
    harness->click(harness->item("forwardButton"));
    // Ten seconds either way from 600. The recorded seek does not change the state's currentTime,
    // so the second click also starts from 600 and gives 610, not 600.
    EXPECT_EQ(harness->actions.seeks, (std::vector<double>{590, 610}));
    harness->click(harness->item("playButton"));
    EXPECT_EQ(harness->actions.playActions, 1);
    // Pausing from the card waits out a double click, which is full screen's.
    harness->click(harness->item("card"));
    EXPECT_EQ(harness->actions.toggles, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return harness->actions.toggles == 1; }, 5000));

    // The media menu: Off, Nederlands (marked), English (SDH); choosing one selects it.
    harness->click(harness->item("mediaButton"));
    harness->settle(400);
    harness->save("movie-media-menu");
    // Rows are looked up as "media:" and the title shown, so a changed title also means a changed
    // name here.
    QQuickItem* row = harness->item("media:English (SDH)");
    ASSERT_NE(row, nullptr);
    harness->click(row);
    ASSERT_EQ(harness->actions.selections.size(), 1u);
    // The action gets the very option and group objects that were put into the state, not titles
    // or indices.
    EXPECT_EQ(harness->actions.selections[0].first, english);
    EXPECT_EQ(harness->actions.selections[0].second, state.subtitleGroup);
}

// Warnings of the QML engine while it lives ("ReferenceError: ...").
class QmlWarnings {
public:
    // The handler is one per process. The former one is remembered and put back at the end; until
    // then messages are collected here and not passed on to it.
    QmlWarnings() { previous_ = qInstallMessageHandler(&QmlWarnings::record); }
    ~QmlWarnings() { qInstallMessageHandler(previous_); }
    static std::vector<std::string> lines() { return seen(); }

private:
    // The handler is a plain function with no object to reach, so the list is static. It is not
    // emptied between instances and belongs to whichever one is alive.
    static std::vector<std::string>& seen()
    {
        static std::vector<std::string> list;
        return list;
    }
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        // Keeps warnings and worse from the whole of Qt, not just from the QML engine, and drops
        // debug and info messages.
        if (type != QtDebugMsg && type != QtInfoMsg)
            seen().push_back(message.toStdString());
    }
    QtMessageHandler previous_ = nullptr;
};

TEST_F(MovieWindow, TheMediaMenuClosesAfterAChoiceAndTicksWhatPlays)
{
    MovieState state = readyOnTV(600, 6000);
    state.poster = poster;
    auto dutch = option("Nederlands");
    auto english = option("English (SDH)");
    state.subtitleGroup = group({dutch, english});
    auto stereo = option("English", {"aac"});
    auto german = option("Deutsch", {"aac"});
    state.audioGroup = group({stereo, german});
    state.selectedAudio = stereo;
    harness->model.setState(state);
    // The session publishes the choice at once, which rebuilds the menu's entries.
    harness->actions.onSelect = [&](const auto& chosen, const auto& in) {
        (in == state.audioGroup ? state.selectedAudio : state.selectedSubtitle) = chosen;
        // The state is replaced while the click on a row is still being handled, so the rows are
        // rebuilt under the one that was clicked. The test is about the menu closing even then,
        // without warnings from QML.
        harness->model.setState(state);
    };
    harness->settle(300);
    // Started after the screen has been built and settled, so what it records comes from using the
    // menu.
    QmlWarnings warnings;
    QObject* menu = harness->screen->findChild<QObject*>(QStringLiteral("mediaMenu"));
    ASSERT_NE(menu, nullptr);

    harness->click(harness->item("mediaButton"));
    harness->settle(400);
    ASSERT_TRUE(menu->property("visible").toBool());
    harness->save("movie-media-menu-audio");
    EXPECT_TRUE(harness->item("media:English")->property("on").toBool()) << "the audio that plays is ticked";
    EXPECT_FALSE(harness->item("media:Deutsch")->property("on").toBool());
    // No subtitle is selected, so Off carries the tick of its section, next to the tick in the
    // audio section.
    EXPECT_TRUE(harness->item("media:Off")->property("on").toBool());

    // One choice from each group, so both branches of onSelect run. The second row is looked up in
    // a menu whose rows the first choice has rebuilt.
    for (const char* row : {"media:Deutsch", "media:English (SDH)"}) {
        SCOPED_TRACE(row);
        // The menu is still open from the checks above on the first pass; by the second it has
        // closed after the choice and must be opened again, as a click on a hidden row would do
        // nothing.
        if (!menu->property("visible").toBool()) {
            harness->click(harness->item("mediaButton"));
            harness->settle(400);
        }
        harness->click(harness->item(row));
        harness->settle(400);
        EXPECT_FALSE(menu->property("visible").toBool()) << "the menu closes after a choice";
    }
    EXPECT_EQ(harness->actions.selections.size(), 2u);
    // onSelect wrote these from what the action passed on, so they show that the option and the
    // group belonged together in both choices.
    EXPECT_EQ(state.selectedAudio, german);
    EXPECT_EQ(state.selectedSubtitle, english);
    for (const auto& line : QmlWarnings::lines())
        ADD_FAILURE() << line;

    // Opened once more to see that the ticks have moved to the new choices, and that each section
    // kept its own.
    harness->click(harness->item("mediaButton"));
    harness->settle(400);
    EXPECT_TRUE(harness->item("media:Deutsch")->property("on").toBool());
    EXPECT_TRUE(harness->item("media:English (SDH)")->property("on").toBool());
}

TEST_F(MovieWindow, OnATVThatChoosesItsOwnTracksTheMenuSaysSo)
{
    MovieState state = readyOnTV(600, 6000);
    state.poster = poster;
    auto dutch = option("Nederlands");
    state.subtitleGroup = group({dutch});
    // Both selections are set on purpose: the rows below must show no tick even so, since the TV
    // decides what plays.
    state.selectedSubtitle = dutch;
    auto stereo = option("English", {"aac"});
    state.audioGroup = group({stereo, option("Deutsch", {"aac"})});
    state.selectedAudio = stereo;
    state.receiverChoosesTracks = true;
    harness->model.setState(state);
    harness->settle(300);

    harness->click(harness->item("mediaButton"));
    harness->settle(400);
    harness->save("movie-media-menu-tv-chooses");
    QQuickItem* note = harness->item("mediaNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->property("text").toString().toStdString(), "The TV chooses its own tracks");
    for (const char* name : {"media:Off", "media:Nederlands", "media:English", "media:Deutsch"}) {
        QQuickItem* row = harness->item(name);
        // The rows have to be there, greyed, and not left out of the menu.
        ASSERT_NE(row, nullptr) << name;
        EXPECT_FALSE(row->property("on").toBool()) << name;
        EXPECT_FALSE(row->isEnabled()) << name;
    }
    // A click on a row that is switched off must not reach the action; the empty list proves it
    // for an audio track that is not the current one.
    harness->click(harness->item("media:Deutsch"));
    EXPECT_TRUE(harness->actions.selections.empty());
}

TEST_F(MovieWindow, ChoosingARouteFromTheMenuRoutesThere)
{
    using Kind = RouteList::Route::Kind;
    // The position in this list is what a choice reports back: This Computer is 0, Kitchen 1,
    // Living Room 2, Bedroom 3 and Office 4. Bedroom is the greyed row, with its reason as text,
    // and Office is the one that asks for a password.
    harness->routes.set({{"This Computer", Kind::thisComputer, true, "", false, true},
        {"Kitchen", Kind::audio, true, "", false, false}, {"Living Room", Kind::video, true, "", false, false},
        {"Bedroom", Kind::video, false, "Needs pairing", false, false},
        {"Office", Kind::video, true, "", true, false}});
    MovieState state = readyOnTV(0, 6000);
    state.deviceName.reset();
    state.isOnAppleTV = false;
    state.poster = poster;
    harness->model.setState(state);
    harness->settle(300);

    harness->click(harness->item("airPlayButton"));
    // Opening the menu is reported as an action of its own, before a route has been chosen.
    EXPECT_EQ(harness->actions.pickers, 1);
    harness->settle(400);
    QQuickItem* livingRoom = harness->item("route:Living Room");
    ASSERT_NE(livingRoom, nullptr);
    // A receiver that appears while the menu is open joins it.
    harness->routes.set({{"This Computer", Kind::thisComputer, true, "", false, true},
        {"Kitchen", Kind::audio, true, "", false, false}, {"Living Room", Kind::video, true, "", false, false},
        {"Bedroom", Kind::video, false, "Needs pairing", false, false}, {"Office", Kind::video, true, "", true, false},
        {"Loft", Kind::video, true, "", false, false}});
    // The new list puts Loft at the end, so the indices of the other routes stay as they were and
    // the checks below hold for both lists.
    harness->settle(300);
    ASSERT_NE(harness->item("route:Loft"), nullptr);
    harness->save("movie-route-menu");

    // A greyed receiver takes no click.
    harness->click(harness->item("route:Bedroom"));
    EXPECT_TRUE(harness->routes.chosen.empty());

    harness->click(harness->item("route:Living Room"));
    ASSERT_EQ(harness->routes.chosen.size(), 1u);
    // 2 is Living Room's place in the list given to set(). In the menu it stands second, after
    // This Computer, so the index must not be taken from the row shown.
    EXPECT_EQ(harness->routes.chosen[0].first, 2u);
    // No password was asked for, which is passed on as no value and not as an empty string.
    EXPECT_EQ(harness->routes.chosen[0].second, std::nullopt);

    // From the keyboard: Down goes over the rows that can be chosen in the order shown (not the
    // greyed Bedroom; the speaker Kitchen comes last), Up goes back and wraps round, Return
    // chooses, Escape closes without a choice.
    harness->model.openRouteMenu();
    harness->settle(300);
    QObject* menu = harness->window->findChild<QObject*>("routeMenu");
    ASSERT_NE(menu, nullptr);
    // The menu opens with no row keyed, so the first Down lands on This Computer. The third passes
    // over Bedroom, which stands between Living Room and Office.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down})
        QTest::keyClick(harness->window.get(), key);  // This Computer, Living Room, Office
    EXPECT_TRUE(harness->item("route:Office")->property("keyed").toBool());
    // From Office back over Bedroom again, so greyed rows are passed over in both directions.
    QTest::keyClick(harness->window.get(), Qt::Key_Up);
    EXPECT_TRUE(harness->item("route:Living Room")->property("keyed").toBool());
    harness->save("movie-route-menu-keys");
    QTest::keyClick(harness->window.get(), Qt::Key_Return);
    harness->settle(300);
    ASSERT_EQ(harness->routes.chosen.size(), 2u);
    EXPECT_EQ(harness->routes.chosen[1].first, 2u);
    EXPECT_FALSE(menu->property("visible").toBool());
    harness->model.openRouteMenu();
    harness->settle(300);
    QTest::keyClick(harness->window.get(), Qt::Key_Up);  // wraps to the last row
    // Kitchen is second in the list but is shown last, because audio routes come after video ones.
    // The keys follow the order shown.
    EXPECT_TRUE(harness->item("route:Kitchen")->property("keyed").toBool());
    QTest::keyClick(harness->window.get(), Qt::Key_Escape);
    harness->settle(300);
    EXPECT_FALSE(menu->property("visible").toBool());
    // Still two: neither the wrap with Up nor Escape counts as a choice.
    EXPECT_EQ(harness->routes.chosen.size(), 2u);

    // A receiver with a password asks for it first.
    harness->model.openRouteMenu();
    harness->settle(300);
    harness->click(harness->item("route:Office"));
    harness->settle(300);
    QQuickItem* field = harness->item("passwordField");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isVisible());
    // The field is not clicked first. The keys go to the window, so they arrive in the field only
    // if it took the focus by itself when it appeared.
    for (char digit : std::string("1234"))
        QTest::keyClick(harness->window.get(), digit);
    harness->settle(200);
    harness->save("movie-password");
    QTest::keyClick(harness->window.get(), Qt::Key_Return);
    // Return in the field completes the choice: one new entry, with Office's index and the typed
    // text as its second part.
    ASSERT_EQ(harness->routes.chosen.size(), 3u);
    EXPECT_EQ(harness->routes.chosen[2].first, 4u);
    EXPECT_EQ(harness->routes.chosen[2].second, std::optional<std::string>("1234"));
}

TEST_F(MovieWindow, TheCardShowsItsGlyphOnHoverOnlyWhenAClickDoesSomething)
{
    MovieState resume;
    resume.lastMovie = Session::LastMovie{"/movies/Night.Train.2019.mkv", 2472, 6310};
    resume.poster = poster;
    resume.canPlayAction = true;
    harness->model.setState(resume);
    harness->settle(300);
    QQuickItem* card = harness->item("card");
    QQuickItem* glyph = harness->item("glyph");
    harness->move(harness->at(card, 0.3));
    // Long enough for the fade to finish, as the opacity is checked against 1 right after.
    harness->settle(800);
    EXPECT_TRUE(glyph->isVisible());
    EXPECT_NEAR(glyph->opacity(), 1, 0.01);
    harness->save("movie-resume-hover");
    harness->click(card);
    // Counted at once, unlike a pause from the card, which waits to see whether a double click
    // follows.
    EXPECT_EQ(harness->actions.playActions, 1);

    // On the TV while playback cannot be controlled: no glyph, and clicks do nothing.
    MovieState remote = readyOnTV(100, 6000);
    remote.poster = poster;
    remote.canControlPlayback = false;
    harness->model.setState(remote);
    harness->settle(300);
    // The pointer is over the card, so a missing glyph is due to the state and not to a lack of
    // hover.
    harness->move(harness->at(card, 0.4));
    EXPECT_FALSE(glyph->isVisible());
    harness->click(card);
    EXPECT_EQ(harness->actions.toggles, 0);

    // While a seek is under way the glyph stays hidden even on hover.
    remote.canControlPlayback = true;
    remote.isSeeking = true;
    harness->model.setState(remote);
    harness->settle(300);
    EXPECT_FALSE(glyph->isVisible());
    remote.isSeeking = false;
    harness->model.setState(remote);
    // No settle here: the pointer is still over the card, and visibility follows the state
    // directly, while the opacity would need time.
    EXPECT_TRUE(glyph->isVisible());
}

// Playing while the movie is being prepared: the note, the encoded part on the timeline, and the
// offer to wait for the file once the encoder falls behind.
TEST_F(MovieWindow, PlayingWhilePreparingShowsHowMuchIsEncoded)
{
    // 1200 s make the shares easy to read: playback at 300 s is a quarter of the way, and the seek
    // to 15:00 is 900 s, or 0.75.
    MovieState state = readyOnTV(300, 1200);
    state.poster = poster;
    state.phase = Session::Playback{"/movies/Night.Train.2019.avi", "/movies/Night.Train.2019.avi",
        "Playing while it is being prepared", {}};
    // Encoded from the start and around a seek to 15:00.
    state.live = Session::LiveProgress{0.4, {{0, 0.3}, {0.75, 0.85}}, false};
    harness->model.setState(state);
    harness->settle(400);
    QQuickItem* text = harness->item("liveText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->property("text").toString().toStdString(), "Playing while it is being prepared \u00b7 40% ready");
    QQuickItem* timeline = harness->item("timeline");
    ASSERT_NE(timeline, nullptr);
    QQuickItem* first = harness->item("encoded0");
    QQuickItem* second = harness->item("encoded1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Bands are placed as shares of the timeline's own width, so these checks hold for whatever
    // width the window gives it. The second band is 0.85 - 0.75 = 0.1 wide.
    EXPECT_NEAR(first->width(), timeline->width() * 0.3, 1);
    EXPECT_NEAR(second->x(), timeline->width() * 0.75, 1);
    EXPECT_NEAR(second->width(), timeline->width() * 0.1, 1);
    EXPECT_FALSE(harness->item("waitForFileButton")->isVisible());
    harness->save("movie-streaming");

    // The flag is now true, and that is what brings up the button and the other wording. The
    // shares move along with it, 0.35 + 0.1 = 0.45.
    state.live = Session::LiveProgress{0.45, {{0, 0.35}, {0.75, 0.85}}, true};
    harness->model.setState(state);
    harness->settle(400);
    QQuickItem* wait = harness->item("waitForFileButton");
    ASSERT_TRUE(wait->isVisible());
    EXPECT_NE(text->property("text").toString().toStdString().find("slower than the movie plays"), std::string::npos);
    harness->save("movie-streaming-behind");
    harness->click(wait);
    EXPECT_EQ(harness->actions.waits, 1);

    // Played from its prepared file: no note, no encoded band.
    state.live.reset();
    harness->model.setState(state);
    harness->settle(400);
    EXPECT_FALSE(harness->item("liveRow")->isVisible());
    // The bands exist one per span and are removed with the spans, not just hidden, so the lookup
    // finds nothing.
    EXPECT_EQ(harness->item("encoded0"), nullptr);
}

TEST_F(MovieWindow, AirPlayButtonIsOffWithoutAnOutputContext)
{
    MovieState state = readyOnTV(0, 6000);
    // Everything else would allow the menu to open, so the missing context is what makes the click
    // go nowhere.
    state.hasContext = false;
    harness->model.setState(state);
    harness->settle(300);
    harness->click(harness->item("airPlayButton"));
    EXPECT_EQ(harness->actions.pickers, 0);
}

TEST_F(MovieWindow, TheVideoSlotShowsTheLiveFrame)
{
    MovieState state = readyOnTV(0, 6000);
    state.poster = poster;
    harness->model.setState(state);
    QQuickItem* slot = harness->item("videoSlot");
    ASSERT_NE(slot, nullptr);
    // What the window does with the player's video item.
    QQmlComponent frame(&harness->engine);
    frame.setData("import QtQuick\nRectangle { anchors.fill: parent; color: '#20c060' }", QUrl());
    // create() hands over an object that the caller owns, and setParentItem() below sets the
    // parent for drawing, not the owner. It is also what gives "anchors.fill: parent" something to
    // fill.
    auto* video = qobject_cast<QQuickItem*>(frame.create());
    ASSERT_NE(video, nullptr);
    video->setParentItem(slot);
    // The item is already in its slot but the card shows the poster until this is set, so the
    // green found below proves the switch.
    state.showsLiveFrame = true;
    harness->model.setState(state);
    harness->settle();
    const QImage shot = harness->grab();
    harness->save("movie-live");
    QQuickItem* card = harness->item("card");
    const QPointF middle = card->mapToScene(QPointF(card->width() / 2, card->height() * 0.25));
    EXPECT_TRUE(near(shot.pixelColor((middle * shot.devicePixelRatio()).toPoint()), QColor(0x20, 0xc0, 0x60)));
    // Deleted by hand for want of an owner, and before TearDown takes away the slot and the engine
    // it came from.
    delete video;
}

}  // namespace
}  // namespace telvane::test

namespace telvane::test {
namespace {

// Every symbol loads and draws something at 1x and 2x; the sheet is saved for a look.
TEST(MovieIcons, EverySymbolIsLegibleAtOneAndTwoTimes)
{
    // A plain TEST without the fixture, so it needs its own check. The application is the one the
    // environment made.
    if (!QGuiApplication::instance())
        GTEST_SKIP() << "Xvfb could not be started (package xvfb)";
    const QStringList symbols = QDir(QStringLiteral(":/telvane/movie/icons")).entryList({QStringLiteral("*.svg")});
    // Fatal, because with no symbols the loop below would run no checks at all and the test would
    // pass.
    ASSERT_GE(symbols.size(), 11);
    // A symbol takes 72 pixels across: 20 for the small icon, a gap of 4, 40 for the large one and
    // 8 before the next. The extra 12 are the margin on the left.
    QImage sheet(symbols.size() * 72 + 12, 84, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(24, 24, 27));
    // Declared after the sheet, so if an ASSERT leaves the function early the painter is destroyed
    // before the image it paints on.
    QPainter painter(&sheet);
    int column = 0;
    for (const QString& symbol : symbols) {
        for (int scale : {1, 2}) {
            QImageReader reader(QStringLiteral(":/telvane/movie/icons/") + symbol);
            // Set before reading, so that the SVG is drawn at this size and not enlarged
            // afterwards from a smaller picture.
            reader.setScaledSize(QSize(20 * scale, 20 * scale));
            const QImage icon = reader.read();
            ASSERT_FALSE(icon.isNull()) << symbol.toStdString() << ": " << reader.errorString().toStdString();
            // Counts pixels that are more than about half opaque, which leaves out faint edges. At
            // 20 x 20 there are 400 pixels, so a symbol needs more than 33 and fewer than 360; at
            // 40 x 40 more than 133 and fewer than 1440.
            int inked = 0;
            for (int y = 0; y < icon.height(); ++y)
                for (int x = 0; x < icon.width(); ++x)
                    inked += qAlpha(icon.pixel(x, y)) > 128;
            // Enough solid pixels to read as a shape, and not a filled square.
            EXPECT_GT(inked, icon.width() * icon.height() / 12) << symbol.toStdString() << " at " << scale << "x";
            EXPECT_LT(inked, icon.width() * icon.height() * 9 / 10) << symbol.toStdString();
            // The small icon starts at 22 and the large one at 12, which puts the middle of both
            // at a height of 32.
            painter.drawImage(QPoint(12 + column * 72 + (scale == 1 ? 0 : 24), scale == 1 ? 22 : 12), icon);
        }
        ++column;
    }
    // Painting has to be finished before the sheet is saved.
    painter.end();
    // Saving does not create missing directories, so the folder is made first.
    std::filesystem::create_directories(TELVANE_SCREENS_DIR);
    sheet.save(QStringLiteral(TELVANE_SCREENS_DIR "/icons.png"));
}

}  // namespace
}  // namespace telvane::test
