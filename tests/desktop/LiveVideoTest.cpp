// A real movie in a real window: the card shows its player's live frame, decoded by libmpv.
#include "DesktopTestSupport.h"

#include "common/MediaFixtures.h"
#include "platform/MpvLibrary.h"
#include "platform/MpvPlayer.h"
#include "session/StandardMedia.h"
#include "ui/video/VideoItem.h"

#include <QImage>
#include <QSGRendererInterface>
#include <QQuickItem>
#include <QQuickWindow>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

using LiveVideo = DesktopTest;

TEST_F(LiveVideo, TheCardShowsTheMovieAsItPlaysHere)
{
    if (!MediaFixtures::available())
        GTEST_SKIP() << "needs ffmpeg";
    // The video item draws through OpenGL, as the application sets before its first window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    MovieSpec spec;
    spec.container = "mp4";
    spec.duration = 6;
    fs::path film = dir.path() / "Colour Bars.mp4";
    fs::copy_file(MediaFixtures::movie(spec), film);
    script.media = standardMedia();
    script.playAsIs = true;

    app::MovieWindow* window = openWindow(film);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitFor([&] { return window->session()->playback() != nullptr; }));
    auto* slot = window->videoSlot();
    ASSERT_TRUE(slot);
    VideoItem* video = slot->findChild<VideoItem*>();
    ASSERT_TRUE(video);
    ASSERT_TRUE(waitFor([&] { return video->player() == window->session()->player.get(); }));

    // The middle of the card becomes the test picture, not the dark card behind it. A slow
    // machine may draw the paused first frame only after libmpv stopped waiting for it (it
    // then shows it as a redraw, not as a new frame), so the picture is what counts.
    QColor seen;
    auto pictureShown = [&] {
        QImage shot = window->window()->grabWindow();
        QPointF middle = slot->mapToScene(QPointF(slot->width() / 2, slot->height() / 2));
        seen = shot.pixelColor((middle * window->window()->devicePixelRatio()).toPoint());
        return std::max({seen.red(), seen.green(), seen.blue()}) > 80;
    };
    EXPECT_TRUE(waitFor(pictureShown)) << seen.name().toStdString();
    saveScreen(window, "window-movie-live");
}

// A window without a movie holds no player of its own: libmpv is not even loaded (each test
// runs in a process of its own).
TEST_F(LiveVideo, AnEmptyWindowLoadsNoPlayer)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    script.media = standardMedia();
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);
    auto player = std::dynamic_pointer_cast<MpvPlayer>(window->session()->player.get());
    ASSERT_TRUE(player);
    EXPECT_FALSE(player->core());
    EXPECT_FALSE(MpvLibrary::isLoaded());
}

}  // namespace
}  // namespace telvane::test
