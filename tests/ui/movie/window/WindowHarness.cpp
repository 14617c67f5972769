// The movie screen's test window under Xvfb.
#include "WindowHarness.h"

#include "ui/movie/MovieScreenQml.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace telvane::test {

// The child reports its display number through a pipe and the parent blocks until it has it, so
// DISPLAY is set when the constructor returns. Construct this before the QGuiApplication, which
// connects to the display as it starts. On failure pid_ stays -1 and DISPLAY is untouched.
Xvfb::Xvfb()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 3);  // -displayfd writes the display number here
        // Gone with the test, even when the test dies.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset",
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    pid_ = pid;
    std::string number;
    pollfd waiting{fds[0], POLLIN, 0};
    // The 20 seconds apply to each byte, not to the whole number. Reading "99" and a newline gives
    // ":99". With the parent's write end closed, a server that exits early ends the loop through
    // end of file instead of the timeout.
    while (::poll(&waiting, 1, 20000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    // No digits means that Xvfb was not found, died or stayed silent. The child is reaped here,
    // and pid_ is reset so that the destructor never signals a process id that is no longer ours.
    if (number.empty()) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
}

Xvfb::~Xvfb()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::shared_ptr<const Image> makePicture(int width, int height, std::optional<QColor> flat)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * Image::bytesPerPixel);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * Image::bytesPerPixel];
            QColor c;
            if (flat) {
                c = *flat;
            } else {
                // Dusk over hills: a warm sky, a low sun, two dark ridges.
                const double fy = double(y) / height;
                const double fx = double(x) / width;
                c = QColor::fromRgbF(float(0.95 - 0.55 * fy), float(0.45 - 0.25 * fy), float(0.35 + 0.2 * fy));
                const double dx = fx - 0.68, dy = fy - 0.52;
                // Later tests paint over earlier ones: sun over sky, ridges over sun. The factor
                // 3.2 makes the sun round at about 16:9: at 1600x900 both half axes are near 98
                // pixels. At its centre, fx 0.68, the far ridge begins at fy 0.54 and hides the
                // lower part.
                if (dx * dx * 3.2 + dy * dy < 0.012)
                    c = QColor(255, 226, 170);
                if (fy > 0.62 + 0.08 * std::sin(fx * 7.0))
                    c = QColor(58, 34, 52);
                if (fy > 0.74 + 0.05 * std::sin(fx * 11.0 + 1.0))
                    c = QColor(28, 18, 30);
            }
            p[0] = std::uint8_t(c.red());
            p[1] = std::uint8_t(c.green());
            p[2] = std::uint8_t(c.blue());
            // Opaque even when the flat colour has alpha, as Format_RGBX8888 in toImage expects.
            p[3] = 255;
        }
    return std::make_shared<Image>(width, height, std::move(pixels));
}

QImage toImage(const std::shared_ptr<const Image>& picture)
{
    // This QImage only borrows the picture's bytes; copy() gives the result its own, so it may
    // outlive the picture.
    return QImage(picture->pixels().data(), picture->width(), picture->height(),
        static_cast<qsizetype>(picture->stride()), QImage::Format_RGBX8888)
        .copy();
}

namespace {

const char* harnessQml = R"(
import QtQuick
import QtQuick.Window
import Telvane.Movie 1.0
import "qrc:/telvane/movie/qml"

Window {
    id: window
    required property MovieScreenModel model
    color: "#141416"
    Backdrop {
        anchors.fill: parent
        image: window.model.picture
    }
    MovieScreen {
        objectName: "movieScreen"
        anchors.fill: parent
        model: window.model
    }
}
)";

// Depth first, parents before children, along visual parentage rather than QObject ownership. Once
// found is set, the remaining calls return at once, so the first match stands.
void collect(QQuickItem* root, const QString& name, QQuickItem*& found)
{
    if (found || !root)
        return;
    if (root->objectName() == name) {
        found = root;
        return;
    }
    for (QQuickItem* child : root->childItems())
        collect(child, name, found);
}

}  // namespace

// Needs a running QGuiApplication. The QML types are registered before the component compiles its
// import, and the actions and routes are connected before any binding reads the model.
WindowHarness::WindowHarness(int width, int height)
{
    registerMovieScreenTypes();
    actions.model = &model;
    model.routes()->setRouteList(&routes);
    QQmlComponent component(&engine);
    component.setData(harnessQml, QUrl(QStringLiteral("qrc:/telvane/test/Harness.qml")));
    if (!component.isReady())
        throw std::runtime_error(component.errorString().toStdString());
    // The model is a required property, so it must be supplied during creation; setting it
    // afterwards would be too late.
    QObject* object = component.createWithInitialProperties({{"model", QVariant::fromValue(&model)}});
    if (!object)
        throw std::runtime_error(component.errorString().toStdString());
    window.reset(qobject_cast<QQuickWindow*>(object));
    window->resize(width, height);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        throw std::runtime_error("the window was not shown");
    screen = item(QStringLiteral("movieScreen"));
}

WindowHarness::~WindowHarness()
{
    // The QML objects go while the engine and the model their bindings use are still alive.
    window.reset();
}

// Null when nothing matches.
QQuickItem* WindowHarness::item(const QString& name) const
{
    QQuickItem* found = nullptr;
    collect(window->contentItem(), name, found);
    return found;
}

void WindowHarness::settle(int milliseconds)
{
    // Runs the event loop for the full time, so timers and animations advance, which a plain sleep
    // would prevent.
    QTest::qWait(milliseconds);
}

QImage WindowHarness::grab()
{
    return window->grabWindow();
}

std::filesystem::path WindowHarness::save(const std::string& name)
{
    const std::filesystem::path folder = std::filesystem::path(TELVANE_SCREENS_DIR);
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / (name + ".png");
    grab().save(QString::fromStdString(file.string()));
    return file;
}

QPointF WindowHarness::at(QQuickItem* target, double fx, double fy) const
{
    // For an unscaled 200x40 item at scene (100, 50), fractions 0.25 and 0.5 give (150, 70).
    return target->mapToScene(QPointF(target->width() * fx, target->height() * fy));
}

void WindowHarness::move(QPointF scene, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    // A move has no button of its own; pass the held ones in buttons to script a drag.
    QMouseEvent event(QEvent::MouseMove, scene, window->mapToGlobal(scene), Qt::NoButton, buttons, modifiers);
    QGuiApplication::sendEvent(window.get(), &event);
    QCoreApplication::processEvents();
}

void WindowHarness::press(QPointF scene, Qt::KeyboardModifiers modifiers)
{
    QMouseEvent event(QEvent::MouseButtonPress, scene, window->mapToGlobal(scene), Qt::LeftButton, Qt::LeftButton,
        modifiers);
    QGuiApplication::sendEvent(window.get(), &event);
    QCoreApplication::processEvents();
}

void WindowHarness::release(QPointF scene, Qt::KeyboardModifiers modifiers)
{
    // The second button argument is the state after the event: left for a press, none here.
    QMouseEvent event(QEvent::MouseButtonRelease, scene, window->mapToGlobal(scene), Qt::LeftButton, Qt::NoButton,
        modifiers);
    QGuiApplication::sendEvent(window.get(), &event);
    QCoreApplication::processEvents();
}

void WindowHarness::click(QQuickItem* target)
{
    // Computed once, so press and release share a point even if the item shifts on hover.
    const QPointF point = at(target, 0.5);
    move(point);
    press(point);
    release(point);
}

}  // namespace telvane::test
