// The desktop application's start: display check, the Qt application, one instance per
// session bus, the windows.
#include "app/Desktop.h"

#include "Version.h"

#include "app/DesktopShell.h"
#include "app/MovieWindow.h"
#include "app/SingleInstance.h"
#include "airplay/playback/VideoSession.h"
#include "platform/Workspace.h"
#include "support/Diagnostics.h"
#include "support/Lifecycle.h"
#include "support/Threads.h"
#include "ui/DesktopWorkspace.h"
#include "ui/QtScheduler.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace telvane::app {

namespace {

bool set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// For the start-up benchmark: print the time to the first frame of the first window and quit.
void quitAfterFirstFrame(DesktopShell& shell, QElapsedTimer started)
{
    if (!set("TELVANE_BENCH_FIRST_FRAME"))
        return;
    auto windows = shell.windows();
    if (windows.empty() || !windows.front()->window())
        return;
    QObject::connect(windows.front()->window(), &QQuickWindow::frameSwapped, qApp, [started] {
        static bool printed = false;
        if (std::exchange(printed, true))
            return;
        std::printf("first frame after %.1f ms\n", static_cast<double>(started.nsecsElapsed()) / 1e6);
        std::fflush(stdout);
        QCoreApplication::quit();
    }, Qt::QueuedConnection);
}

// Drawing the first frames (compiling the scene's shaders in a software renderer, the first
// layout of the QML) leaves much freed memory in the allocator's arenas; give it back once.
void trimAfterFirstFrames(DesktopShell& shell)
{
    auto windows = shell.windows();
    if (windows.empty() || !windows.front()->window())
        return;
    auto* window = windows.front()->window();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, qApp, [connection] {
        QObject::disconnect(*connection);
        QTimer::singleShot(1000, qApp, [] { ::malloc_trim(0); });
    }, Qt::QueuedConnection);
}

// SIGINT and SIGTERM (Ctrl-C in the terminal, the session ending) quit like the Quit command,
// so every window saves its position. The handler only writes a byte; the loop does the rest.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void quitOnSignals(QObject* owner)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char byte;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// How long a Telvane started by the session bus waits for its first window.
constexpr int serviceIdleMs = 10000;

// With the application and the main scheduler in place: hand the files over to a running
// Telvane, or open the windows and run until they are all closed.
// `service`: started by the session bus for the desktop's launcher (D-Bus activation), which
// asks for windows over org.freedesktop.Application right after; none is opened unasked.
int runWindows(QGuiApplication& application, const std::vector<std::filesystem::path>& files, QElapsedTimer started,
    bool service)
{
    if (!service && SingleInstance::handOver(files))
        return 0;
    Workspace::install(std::make_shared<ui::DesktopWorkspace>());
    struct Uninstall {
        ~Uninstall() { Workspace::install(nullptr); }
    } uninstall;
    DesktopShell shell;
    // Before the name is claimed: whoever sees it may send SIGTERM at once, which must quit
    // cleanly rather than kill.
    quitOnSignals(&shell);
    SingleInstance instance(shell);
    if (!instance.claimed() && (service || SingleInstance::handOver(files)))
        return 0;  // another Telvane claimed the name at the same moment
    // Every live Session saves its position before the process ends.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [] { Lifecycle::willTerminate(); });
    if (service) {
        // A launcher that never asks leaves nothing to wait for.
        QTimer::singleShot(serviceIdleMs, &shell, [&shell] {
            if (shell.windows().empty())
                QCoreApplication::quit();
        });
        return QGuiApplication::exec();
    }
    shell.start(files);
    if (shell.windows().empty()) {
        // Without a window there is nothing to show and nothing to quit: say so and end.
        if (shell.lastError().empty())
            std::fprintf(stderr, "telvane: the window could not be made; see %s\n", Diagnostics::defaultFile().c_str());
        else
            std::fprintf(stderr, "telvane: the window could not be made: %s\n", shell.lastError().c_str());
        return 1;
    }
    quitAfterFirstFrame(shell, started);
    trimAfterFirstFrames(shell);
    return QGuiApplication::exec();
}

}  // namespace

std::optional<std::string> missingDisplay()
{
    if (set("QT_QPA_PLATFORM"))
        return std::nullopt;  // the user chose a platform; let Qt judge it
    if (set("WAYLAND_DISPLAY"))
        return std::nullopt;
    if (!set("DISPLAY"))
        return "no display to open windows on (DISPLAY and WAYLAND_DISPLAY are unset); "
               "see telvane --help for the commands that work without one";
    // Qt aborts when it cannot reach the display; ask first, so the answer is one clear line.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool reachable = connection && !xcb_connection_has_error(connection);
    if (connection)
        xcb_disconnect(connection);
    if (!reachable)
        return std::string("cannot reach the display ") + std::getenv("DISPLAY");
    return std::nullopt;
}

namespace {

int runApplication(int argc, char** argv, const std::vector<std::filesystem::path>& files, bool service)
{
    QElapsedTimer started;
    started.start();
    if (auto why = missingDisplay()) {
        std::fprintf(stderr, "telvane: %s\n", why->c_str());
        return 1;
    }

    // Qt Quick packs small pictures (the icons) into one texture as large as the window's next
    // powers of two, 2 MB for a new window; with the software renderer textures live in main
    // memory, and the window's icons fit in a quarter of a megabyte. Larger pictures (the
    // poster) have textures of their own either way.
    for (const char* side : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"})
        if (!qEnvironmentVariableIsSet(side))
            qputenv(side, "256");
    QGuiApplication::setApplicationName(QStringLiteral("Telvane"));
    // The desktop entry's name: desktops match the window to its launcher and icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral(TELVANE_APP_ID));
    QGuiApplication application(argc, argv);
    // Qt sets the locale from the environment; numbers are read and written the C way.
    std::setlocale(LC_NUMERIC, "C");
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    // The video item draws mpv's frames with OpenGL; the choice holds only before the first window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);

    ui::QtScheduler scheduler;
    Scheduler::setMain(&scheduler);
    // When the windows are gone, their sessions' workers still stop the receivers they played
    // on: main() waits for them (finishWithReceivers) before the process ends.
    int code = runWindows(application, files, started, service);
    Scheduler::setMain(nullptr);
    return code;
}

}  // namespace

int runDesktop(int argc, char** argv, const std::vector<std::filesystem::path>& files)
{
    return runApplication(argc, argv, files, false);
}

int runDesktopService(int argc, char** argv)
{
    return runApplication(argc, argv, {}, true);
}

bool finishWithReceivers(double seconds)
{
    airplay::VideoSession::endServing();
    if (waitForPeerThreads(seconds))
        return true;
    logger().notice("quitting: a receiver did not confirm its stop within " + std::to_string(static_cast<int>(seconds)) +
                    " s");
    return false;
}

}  // namespace telvane::app
