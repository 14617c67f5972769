// Closing a window while its movie plays on a TV: the window goes at once, and the receiver
// still gets its stop, sent off the main thread, before the process would end.
#include "desktop/DesktopTestSupport.h"
#include "app/Desktop.h"
#include "common/MediaFixtures.h"
#include "common/ReceiverDouble.h"
#include "platform/OutputContext.h"
#include "routing/AirPlay.h"
#include "session/StandardMedia.h"
#include "support/Threads.h"
#include "ui/WindowModel.h"
#include "ui/WindowRoutes.h"

#include <QQuickWindow>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

using QuitWhilePlaying = DesktopTest;

TEST_F(QuitWhilePlaying, ClosingTheWindowStopsTheTvWithoutWaitingForIt)
{
    if (!MediaFixtures::available())
        GTEST_SKIP() << "needs ffmpeg";
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    MovieSpec spec;
    spec.container = "mp4";
    spec.duration = 30;
    fs::path film = dir.path() / "Harbour Lights.mp4";
    fs::copy_file(MediaFixtures::movie(spec), film);
    script.media = standardMedia();
    script.playAsIs = true;
    script.outputContext = true;
    // A stop slow enough to be seen pending, even on a loaded machine.
    ReceiverDouble tv({.duration = 30, .slowStop = 6});

    app::MovieWindow* window = openWindow(film);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitFor([&] { return window->session()->playback() != nullptr; }));
    airplay::DiscoveredReceiver receiver;
    receiver.name = "Living Room";
    receiver.id = "02:00:00:00:00:07";
    receiver.endpoint = {"127.0.0.1", tv.port()};
    receiver.takesVideo = true;
    auto& menu = window->model()->routes()->menu();
    menu.addManual(receiver);
    bool chosen = false;
    for (std::size_t i = 0; i < menu.entries().size(); ++i)
        if (menu.entries()[i].title == "Living Room")
            chosen = menu.choose(i);
    ASSERT_TRUE(chosen);
    ASSERT_TRUE(waitFor([&] { return tv.playing(); }, 30000));

    delete window;  // what closing it does
    // The stop reaches the TV while the main thread goes on with its events; the TV takes its
    // time to answer, and nobody on the main thread waits for that.
    ASSERT_TRUE(waitFor([&] { return tv.observed().stops >= 1; }, 20000));
    EXPECT_FALSE(waitForPeerThreads(0)) << "the stop was over before the main thread went on";
    EXPECT_TRUE(app::finishWithReceivers(20));  // what main() does before the process ends (with 10 s)
    EXPECT_GE(tv.observed().stops, 1);
}

}  // namespace
}  // namespace telvane::test
