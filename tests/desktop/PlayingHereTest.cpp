// Playing in a real window under a window manager, with real keys and clicks: "This Computer"
// chosen in the route menu plays the movie in the window on libmpv, with the timeline, the
// skips and the media menu; F11 and a double click on the picture go full screen, Escape leaves.
#include "desktop/DesktopTestSupport.h"

#include "common/MediaFixtures.h"
#include "platform/OutputContext.h"
#include "routing/AirPlay.h"
#include "session/Session.h"
#include "session/StandardMedia.h"
#include "ui/WindowModel.h"
#include "ui/movie/MovieScreenModel.h"
#include "ui/video/VideoItem.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSGRendererInterface>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

// Openbox on the test's X server, for the life of the test process: full screen and focus are
// the window manager's to grant. False when it is not installed.
bool startWindowManager()
{
    static const bool started = [] {
        if (std::system("command -v openbox >/dev/null 2>&1") != 0)
            return false;
        pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid < 0)
            return false;
        // Running once it has claimed the screen.
        std::string check = "xprop -display '" + displayName() + "' -root _NET_SUPPORTING_WM_CHECK 2>/dev/null"
                            " | grep -q 'window id'";
        return QTest::qWaitFor([&] { return std::system(check.c_str()) == 0; }, 10000);
    }();
    return started;
}

QQuickItem* shown(app::MovieWindow* window, const std::string& name)
{
    QQuickItem* found = visualChild(window->window()->contentItem(), QString::fromStdString(name));
    return found && found->isVisible() ? found : nullptr;
}

QPoint centreOf(QQuickItem* target)
{
    return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
}

class PlayingHereWindow : public DesktopTest {
protected:
    // Thirty seconds with two audio tracks and an English subtitle, played as it is.
    app::MovieWindow* playableWindow()
    {
        // The video item draws through OpenGL, as the application sets before its first window.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        MovieSpec spec;
        spec.container = "mp4";
        spec.duration = 30;
        spec.audio = {{"aac", "stereo", "eng"}, {"aac", "stereo", "deu"}};
        spec.subtitles = {{"mov_text", "eng"}};
        fs::path film = dir.path() / "Harbour Lights.mp4";
        fs::copy_file(MediaFixtures::movie(spec), film);
        script.media = standardMedia();
        script.playAsIs = true;
        script.outputContext = true;
        app::MovieWindow* window = openWindow(film);
        if (!window)
            return nullptr;
        EXPECT_TRUE(waitFor([&] { return window->model()->movie()->mode() == "waiting"; }));
        return window;
    }

    void press(app::MovieWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window->window(), key, modifiers);
    }

    void click(app::MovieWindow* window, QQuickItem* target)
    {
        ASSERT_TRUE(target);
        QTest::mouseClick(window->window(), Qt::LeftButton, Qt::NoModifier, centreOf(target));
    }
};

TEST_F(PlayingHereWindow, ThisComputerChosenPlaysInTheWindowWithItsControls)
{
    if (!MediaFixtures::available())
        GTEST_SKIP() << "needs ffmpeg";
    ASSERT_TRUE(startWindowManager()) << "needs openbox";
    app::MovieWindow* window = playableWindow();
    ASSERT_TRUE(window);
    auto session = window->session();
    MovieScreenModel* screen = window->model()->movie();

    // No choice yet: Space opens the route menu and plays nothing.
    press(window, Qt::Key_Space);
    QQuickItem* here = nullptr;
    ASSERT_TRUE(waitFor([&] { return (here = shown(window, "route:This Computer")) != nullptr; }));
    EXPECT_FALSE(here->property("on").toBool()) << "nothing is chosen yet";
    EXPECT_FALSE(session->isPlaying.get());
    saveScreen(window, "window-playhere-route-menu");

    // This Computer: it plays in the window, live, with the timeline and the controls.
    click(window, here);
    ASSERT_TRUE(waitFor([&] { return session->isPlaying.get() && session->currentTime.get() > 1; }));
    EXPECT_EQ(screen->mode(), "local");
    EXPECT_EQ(screen->rowKind(), "scrubber");
    EXPECT_EQ(screen->playHelp(), "Pause (Space)");
    EXPECT_TRUE(screen->canControlPlayback());
    EXPECT_TRUE(window->model()->skipEnabled());
    auto* video = window->videoSlot()->findChild<VideoItem*>();
    ASSERT_TRUE(video);
    EXPECT_TRUE(waitFor([&] { return video->framesDrawn() > 5; }));

    // Space pauses and plays; the arrow keys skip.
    press(window, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return !session->isPlaying.get(); }));
    EXPECT_EQ(screen->playHelp(), "Play (Space)");
    const double before = session->currentTime.get();
    press(window, Qt::Key_Right);
    ASSERT_TRUE(waitFor([&] { return !session->isSeeking.get(); }));
    EXPECT_NEAR(session->player.get()->currentTime(), before + 10, 1);
    press(window, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return session->isPlaying.get(); }));

    // The media menu offers this player's own tracks and switches them.
    ASSERT_TRUE(waitFor([&] { return screen->mediaEnabled(); }));
    EXPECT_EQ(screen->mediaHelp(), "Subtitles: Off");
    // Subtitles: Off and the English one; Audio: both tracks, the first playing.
    std::vector<std::string> titles;
    for (const QVariant& entry : screen->mediaItems())
        titles.push_back(entry.toMap().value("title").toString().toStdString());
    ASSERT_EQ(titles.size(), 6u);
    EXPECT_EQ(titles[0], "Subtitles");
    EXPECT_EQ(titles[1], "Off");
    EXPECT_EQ(titles[3], "Audio");
    click(window, shown(window, "mediaButton"));
    QQuickItem* second = nullptr;
    ASSERT_TRUE(waitFor([&] { return (second = shown(window, "media:" + titles[5])) != nullptr; }));
    EXPECT_TRUE(screen->mediaItems()[4].toMap().value("on").toBool()) << "the first audio track plays";
    saveScreen(window, "window-playhere-media-menu");
    click(window, second);
    ASSERT_TRUE(waitFor([&] { return session->selectedAudio.get() == session->audioGroup.get()->options()[1]; }));
    // The pointer rests away from the controls, so no tooltip covers the timeline.
    QTest::mouseMove(window->window(), QPoint(8, window->window()->height() / 2));
    QTest::qWait(400);
    saveScreen(window, "window-playhere-playing");
    EXPECT_TRUE(session->isPlaying.get());
}

TEST_F(PlayingHereWindow, F11AndADoubleClickGoFullScreenEscapeLeaves)
{
    if (!MediaFixtures::available())
        GTEST_SKIP() << "needs ffmpeg";
    ASSERT_TRUE(startWindowManager()) << "needs openbox";
    app::MovieWindow* window = playableWindow();
    ASSERT_TRUE(window);
    auto session = window->session();
    QQuickWindow* quick = window->window();
    const QSize screenSize = quick->screen()->size();
    const QSize windowed = quick->size();
    session->playHere();
    ASSERT_TRUE(waitFor([&] { return session->isPlaying.get(); }));

    press(window, Qt::Key_F11);
    ASSERT_TRUE(waitFor([&] { return quick->visibility() == QWindow::FullScreen && quick->size() == screenSize; }));
    QQuickItem* bar = item(window, "menuBar");
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->isVisible()) << "full screen is the picture's";
    // The picture fills the screen.
    QQuickItem* slot = window->videoSlot();
    EXPECT_TRUE(waitFor([&] { return slot->width() == screenSize.width() && slot->height() == screenSize.height(); }))
        << slot->width() << "x" << slot->height();
    QTest::mouseMove(quick, QPoint(screenSize.width() / 2, screenSize.height() - 60));
    saveScreen(window, "window-playhere-fullscreen");

    // Once the pointer rests the controls go, and come back when it moves.
    QQuickItem* controls = item(window, "controlsColumn");
    ASSERT_TRUE(controls);
    EXPECT_TRUE(waitFor([&] { return !controls->isVisible(); }, 6000));
    QTest::mouseMove(quick, QPoint(screenSize.width() / 2, screenSize.height() / 3));
    EXPECT_TRUE(waitFor([&] { return controls->isVisible(); }));

    // Escape closes an open menu first, and only then leaves full screen.
    QQuickItem* mediaButton = item(window, "mediaButton");
    ASSERT_TRUE(waitFor([&] { return mediaButton->isEnabled(); }));
    click(window, mediaButton);
    QObject* mediaMenu = quick->findChild<QObject*>(QStringLiteral("mediaMenu"));
    ASSERT_TRUE(mediaMenu);
    ASSERT_TRUE(waitFor([&] { return mediaMenu->property("opened").toBool(); }));
    press(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !mediaMenu->property("visible").toBool(); }));
    QTest::qWait(300);
    EXPECT_EQ(quick->visibility(), QWindow::FullScreen);

    press(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return quick->visibility() != QWindow::FullScreen && quick->size() == windowed; }));
    EXPECT_TRUE(waitFor([&] { return bar->isVisible(); }));
    EXPECT_TRUE(session->isPlaying.get()) << "Escape only leaves full screen; at " << session->currentTime.get()
                                          << " ended " << session->playedToEnd.get();

    // A double click on the picture goes in and out, and leaves the movie playing.
    QQuickItem* card = item(window, "card");
    ASSERT_TRUE(card);
    QTest::mouseDClick(quick, Qt::LeftButton, Qt::NoModifier, centreOf(card));
    ASSERT_TRUE(waitFor([&] { return quick->visibility() == QWindow::FullScreen; }));
    QTest::qWait(600);  // past a single click's wait
    EXPECT_TRUE(session->isPlaying.get());
    QTest::mouseDClick(quick, Qt::LeftButton, Qt::NoModifier, centreOf(card));
    ASSERT_TRUE(waitFor([&] { return quick->visibility() != QWindow::FullScreen && quick->size() == windowed; }));
    QTest::qWait(600);
    EXPECT_TRUE(session->isPlaying.get());

    // A single click on the picture pauses.
    QTest::mouseClick(quick, Qt::LeftButton, Qt::NoModifier, centreOf(card));
    EXPECT_TRUE(waitFor([&] { return !session->isPlaying.get(); }));
    EXPECT_NE(quick->visibility(), QWindow::FullScreen);
}

}  // namespace
}  // namespace telvane::test
