// Windows and the open-file queue on the Qt event loop.
#include "app/DesktopShell.h"

#include "app/DesktopOptions.h"
#include "app/MovieWindow.h"
#include "session/Session.h"
#include "support/Scheduler.h"
#include "ui/PosterImages.h"
#include "ui/movie/MovieScreenQml.h"

#include <QGuiApplication>
#include <QQuickWindow>

namespace telvane::app {

DesktopShell::DesktopShell() : DesktopShell(DesktopOptions{}) {}

DesktopShell::DesktopShell(DesktopOptions options) : options_(std::make_unique<DesktopOptions>(std::move(options)))
{
    registerMovieScreenTypes();
    // Without an Avahi daemon the discovery logs one line and finds nothing.
    if (options_->discovery)
        services_.discovery = options_->discovery();
    if (options_->passwords)
        services_.passwords = options_->passwords();

    engine_.addImageProvider(QString::fromLatin1(ui::PosterImages::name), new ui::PosterImages);
    // Quitting ends the event loop; the engine may go only after the windows.
    connect(&engine_, &QQmlEngine::quit, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    delegate_.activate = [this] {
        if (!windows().empty())
            raise(windows().back());
    };
}

DesktopShell::~DesktopShell()
{
    for (MovieWindow* window : windows())
        delete window;
}

void DesktopShell::start(const std::vector<std::filesystem::path>& files)
{
    assertMainThread();
    if (!files.empty())
        delegate_.openFiles(files);
    openWindow(std::nullopt);
}

void DesktopShell::openFiles(const std::vector<std::filesystem::path>& files)
{
    assertMainThread();
    delegate_.openFiles(files);
}

void DesktopShell::activate()
{
    assertMainThread();
    raise(openWindow(std::nullopt));
}

MovieWindow* DesktopShell::openWindow(std::optional<std::filesystem::path> url)
{
    assertMainThread();
    WindowServices services = services_;
    if (options_->updater)
        services.updater = options_->updater();
    auto* window = new MovieWindow(engine_, *options_, url, services);
    if (!window->window()) {
        lastError_ = window->error().toStdString();  // also in the log
        delete window;
        return nullptr;
    }
    windows_.emplace_back(window);
    std::weak_ptr<Session> session = window->session();
    connect(window, &MovieWindow::activeChanged, this, [this, session](bool active) {
        if (auto live = session.lock())
            active ? delegate_.windowFocused(live) : delegate_.windowUnfocused(live);
    });
    connect(window, &MovieWindow::newWindowRequested, this, [this] { raise(openWindow(std::nullopt)); });
    connect(window, &QObject::destroyed, this, [this] {
        QMetaObject::invokeMethod(this, [this] {
            std::erase_if(windows_, [](const QPointer<MovieWindow>& entry) { return entry.isNull(); });
        }, Qt::QueuedConnection);
    });

    // Cascade new windows a little so they do not hide each other exactly.
    if (windows_.size() > 1) {
        QQuickWindow* previous = windows_[windows_.size() - 2] ? windows_[windows_.size() - 2]->window() : nullptr;
        if (previous)
            window->window()->setPosition(previous->position() + QPoint(28, 28));
    }
    window->window()->show();

    // On show: the window brings the open-window action, then opens its own file or the
    // first one that waited for a window.
    delegate_.windowShown([this](std::optional<std::filesystem::path> file) { raise(openWindow(std::move(file))); });
    std::optional<std::filesystem::path> file = url;
    if (!file)
        file = delegate_.takePendingURL();
    if (file && window->session())
        window->session()->open(*file, false);
    emit windowOpened(window);
    return window;
}

std::vector<MovieWindow*> DesktopShell::windows() const
{
    std::vector<MovieWindow*> live;
    for (const auto& window : windows_)
        if (window)
            live.push_back(window.data());
    return live;
}

void DesktopShell::raise(MovieWindow* window)
{
    if (!window || !window->window())
        return;
    window->window()->raise();
    window->window()->requestActivate();
}

}  // namespace telvane::app
