// The video item in a real window on an X server of the test's own (Xvfb, Mesa's software
// OpenGL): the picture shows where the item is, and closing the window while it plays is clean.
#include "common/MediaFixtures.h"
#include "common/TestSupport.h"
#include "platform/MpvItem.h"
#include "platform/MpvPlayer.h"
#include "support/Diagnostics.h"
#include "ui/video/VideoItem.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtQuick/QQuickWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace telvane;
using namespace telvane::test;

namespace {

// The main thread's scheduler on the Qt event loop.
class QtScheduler final : public Scheduler {
public:
    ~QtScheduler() override { closeMailbox(); }
    void post(std::function<void()> fn) override { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); }
    void postAfter(double seconds, std::function<void()> fn) override
    {
        post([seconds, fn = std::move(fn)] { QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, fn); });
    }
    double now() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    bool isCurrentThread() const override { return QThread::currentThread() == qApp->thread(); }
};

// Xvfb on a display it picks itself, so parallel tests never meet.
struct XServer {
    pid_t pid = -1;
    int number = -1;
    std::string display;

    bool start()
    {
        // Two servers started at the same moment may both report the same free display, and
        // the loser exits: only a display that our own, still running server answers will do.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (startOnce() && answers())
                return true;
            stop();
        }
        return false;
    }

    bool startOnce()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // Xvfb tries display after display and complains about each one taken.
            freopen("/dev/null", "w", stderr);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset",
                static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buffer[32] = {};
        ssize_t got = read(fds[0], buffer, sizeof buffer - 1);
        close(fds[0]);
        if (got <= 0)
            return false;
        number = std::atoi(buffer);
        display = ":" + std::to_string(number);
        return true;
    }

    bool answers() const
    {
        if (waitpid(pid, nullptr, WNOHANG) != 0)
            return false;
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        bool ok = connection && !xcb_connection_has_error(connection);
        if (connection)
            xcb_disconnect(connection);
        return ok && waitpid(pid, nullptr, WNOHANG) == 0;
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    ~XServer() { stop(); }
};

std::unique_ptr<XServer> server;
std::unique_ptr<QGuiApplication> application;
std::unique_ptr<QtScheduler> scheduler;
std::vector<std::string> qtComplaints;

void collectComplaints(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        qtComplaints.push_back(message.toStdString());
}

class VideoItemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!MediaFixtures::available() || access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        server = std::make_unique<XServer>();
        if (!server->start()) {
            server.reset();
            return;
        }
        ::setenv("DISPLAY", server->display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QSG_RENDER_LOOP", "threaded", 1);
        auto runtime = isolatedRoot() / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        static int argc = 1;
        static char name[] = "test_video";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QGuiApplication>(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        scheduler = std::make_unique<QtScheduler>();
        Scheduler::setMain(scheduler.get());
        qInstallMessageHandler(collectComplaints);
    }
    static void TearDownTestSuite()
    {
        qInstallMessageHandler(nullptr);
        Scheduler::setMain(nullptr);
        scheduler.reset();
        // Kept to the end of the process: tearing down Qt's window-system connection leaves
        // blocks of the system's D-Bus and GL libraries behind that the leak checker reports.
        static QGuiApplication* kept = application.release();
        (void)kept;
        server.reset();
    }
    void SetUp() override
    {
        if (!MediaFixtures::available())
            GTEST_SKIP() << "ffmpeg is not installed, so there is no movie to show";
        if (!application)
            GTEST_SKIP() << "no Xvfb to open a window on (the xvfb package)";
    }

    // Runs the event loop until `done`; false when it never got there (a hang guard).
    static bool waitFor(const std::function<bool()>& done, int milliseconds = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > milliseconds)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return true;
    }

    // Share of pixels in `area` with a clear colour (not grey, not dark).
    static double colourful(const QImage& image, const QRect& area)
    {
        int coloured = 0;
        int total = 0;
        for (int y = area.top(); y <= area.bottom(); y += 2) {
            for (int x = area.left(); x <= area.right(); x += 2) {
                QColor colour = image.pixelColor(x, y).toHsv();
                coloured += colour.saturationF() > 0.4 && colour.valueF() > 0.3;
                ++total;
            }
        }
        return total ? double(coloured) / total : 0;
    }
};

}  // namespace

TEST_F(VideoItemTest, ShowsThePictureAndClosesCleanlyWhilePlaying)
{
    MovieSpec spec;
    spec.duration = 8;
    auto movie = MediaFixtures::movie(spec);
    LogCapture log;

    auto player = MpvPlayer::create({});
    auto item = std::make_shared<MpvItem>(movie);
    player->replaceCurrentItem(item);
    ASSERT_TRUE(player->core());
    ASSERT_TRUE(waitFor([&] { return item->status() != PlayerItem::Status::unknown; }));
    ASSERT_EQ(item->status(), PlayerItem::Status::readyToPlay);
    std::optional<bool> landed;
    player->seek(2, 0, 0, [&](bool finished) { landed = finished; });
    ASSERT_TRUE(waitFor([&] { return landed.has_value(); }));

    auto window = std::make_unique<QQuickWindow>();
    window->resize(640, 480);
    window->setColor(Qt::black);
    auto* video = new VideoItem(window->contentItem());
    // The item covers the left half; the right half stays the window's black.
    video->setX(0);
    video->setY(0);
    video->setWidth(320);
    video->setHeight(480);
    bool swapped = false;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&swapped] { swapped = true; });
    window->show();
    // Attached to a player that is already loaded and paused: the frame it stands on appears
    // (on a slow machine as a redraw, after libmpv stopped waiting for it to be drawn). A grab
    // before the window's first frame would draw the scene on its own.
    video->setPlayer(player);

    QImage shot;
    ASSERT_TRUE(waitFor([&] {
        if (!swapped)
            return false;
        shot = window->grabWindow();
        return colourful(shot, QRect(0, 0, 320, 480)) > 0.2;
    })) << "the video never showed its colours";
    std::filesystem::create_directories(TELVANE_SCREENS_DIR);
    shot.save(QString::fromStdString(std::string(TELVANE_SCREENS_DIR) + "/video-item.png"));
    EXPECT_GT(colourful(shot, QRect(0, 0, 320, 480)), 0.2);
    EXPECT_LT(colourful(shot, QRect(330, 0, 300, 480)), 0.01);
    EXPECT_EQ(qGray(shot.pixel(600, 240)), 0);

    // Playing, the item keeps drawing new frames; then the window closes under it.
    player->play();
    int drawn = video->framesDrawn();
    ASSERT_TRUE(waitFor([&] { return video->framesDrawn() > drawn + 5; }));
    window->close();
    window.reset();
    ASSERT_TRUE(waitFor([&] { return player->currentTime() > 3; })) << player->currentTime() << " status " << int(player->timeControlStatus());
    player.reset();
    waitFor([] { return false; }, 300);

    logger().flush();
    for (const auto& line : log.lines())
        EXPECT_EQ(line.rfind("error:", 0), std::string::npos) << line;
    EXPECT_TRUE(qtComplaints.empty()) << qtComplaints.front();
}

TEST_F(VideoItemTest, PlayerGoesFirstOrMovesToAnotherItem)
{
    MovieSpec spec;
    spec.duration = 8;
    auto movie = MediaFixtures::movie(spec);
    LogCapture log;

    auto window = std::make_unique<QQuickWindow>();
    window->resize(320, 240);
    auto* first = new VideoItem(window->contentItem());
    first->setSize({160, 240});
    auto* second = new VideoItem(window->contentItem());
    second->setX(160);
    second->setSize({160, 240});
    window->show();

    // Shown before it has an item: the file loads into the video output that now exists.
    auto player = MpvPlayer::create({});
    first->setPlayer(player);
    auto item = std::make_shared<MpvItem>(movie);
    player->replaceCurrentItem(item);
    player->play();
    ASSERT_TRUE(waitFor([&] { return first->framesDrawn() > 3; }));

    // A fresh player takes over the first item's place; the old one moves to the second item.
    auto fresh = MpvPlayer::create({});
    fresh->replaceCurrentItem(std::make_shared<MpvItem>(movie));
    first->setPlayer(fresh);
    second->setPlayer(player);
    fresh->play();
    int before = second->framesDrawn();
    ASSERT_TRUE(waitFor([&] { return second->framesDrawn() > before + 3 && first->framesDrawn() > 8; }));

    // The player goes while its item still draws it.
    player.reset();
    waitFor([] { return false; }, 300);
    fresh.reset();
    window.reset();
    waitFor([] { return false; }, 300);
    logger().flush();
    for (const auto& line : log.lines())
        EXPECT_EQ(line.rfind("error:", 0), std::string::npos) << line;
    EXPECT_TRUE(qtComplaints.empty()) << qtComplaints.front();
}
