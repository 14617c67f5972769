// Creating a movie window from its QML and tying the Session's life to it.
#include "app/MovieWindow.h"

#include "app/DesktopOptions.h"
#include "support/Diagnostics.h"
#include "ui/FileChooser.h"
#include "ui/UpdateMenu.h"
#include "ui/WindowModel.h"
#include "ui/video/VideoItem.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace telvane::app {

MovieWindow::MovieWindow(QQmlEngine& engine, const DesktopOptions& options, std::optional<std::filesystem::path> url,
    const WindowServices& services)
    : url_(std::move(url))
{
    assertMainThread();
    Session::Environment environment = options.environment();
    chooser_ = std::make_unique<ui::FileChooser>(environment.defaults);
    std::shared_ptr<Session> session = Session::create(std::move(environment));
    model_ = std::make_unique<ui::WindowModel>(session, options.commands(session), options.toolsMissing(),
        services.discovery, services.passwords, services.pairings);
    // "Open Movie…" and "Open Folder…" ask the chooser, which answers with what to open.
    connect(model_.get(), &ui::WindowModel::pickRequested, chooser_.get(),
        [this](bool folder) { chooser_->pick(folder, window_); });
    connect(chooser_.get(), &ui::FileChooser::picked, model_.get(), &ui::WindowModel::openUrl);
    updates_ = std::make_unique<ui::UpdateMenu>(services.updater);
    connect(model_.get(), &ui::WindowModel::newWindowRequested, this, &MovieWindow::newWindowRequested);

    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/telvane/qml/MovieWindow.qml")));
    // A component in error must not be created (Qt dereferences its missing type).
    if (component.isError()) {
        failed(component);
        return;
    }
    QObject* made = component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject*>(model_.get())},
        {QStringLiteral("updates"), QVariant::fromValue<QObject*>(updates_.get())},
        {QStringLiteral("chooser"), QVariant::fromValue<QObject*>(chooser_.get())}});
    window_ = qobject_cast<QQuickWindow*>(made);
    if (!window_) {
        delete made;
        failed(component);
        return;
    }
    QQmlEngine::setObjectOwnership(window_, QQmlEngine::CppOwnership);
    // The movie screen is built when first shown (also while this runs, for a window opened
    // on a movie): its AirPlay button and card are tied in then.
    connect(window_, SIGNAL(movieScreenLoaded()), this, SLOT(movieScreenLoaded()));
    if (videoSlot())
        movieScreenLoaded();
    connect(window_, &QWindow::activeChanged, this, [this] { emit activeChanged(window_->isActive()); });
    // Closed for good: the window and its Session go once the close event is over.
    // (The string form: the close event's type is private to Qt.)
    connect(window_, SIGNAL(closing(QQuickCloseEvent*)), this, SLOT(closed()));
}

MovieWindow::~MovieWindow()
{
    // The QML goes first: its bindings read the model.
    delete window_.data();
}

void MovieWindow::movieScreenLoaded()
{
    assertMainThread();
    if (!window_ || tiedIn_)
        return;
    tiedIn_ = true;
    // The AirPlay button is the window's route picker: AirPlay.presentPicker opens its menu.
    if (auto* button = window_->findChild<QQuickItem*>(QStringLiteral("airPlayButton")))
        model_->attachAirPlayButton(button);
    else
        logger().error("window: the movie screen has no AirPlay button");
    // The card shows the window's player live. The item lives in the card's slot and goes with
    // the window; it follows the player the Session adopts.
    if (QQuickItem* slot = videoSlot()) {
        QPointer<VideoItem> video = new VideoItem(slot);
        setVideoItem(video);
        std::weak_ptr<Session> weak = model_->session();
        auto follow = [video, weak] {
            if (auto current = weak.lock(); current && video)
                video->setPlayer(current->player.get());
        };
        follow();
        playerWatch_ = std::make_shared<Subscription>(model_->session()->player.observe(follow));
    }
}

void MovieWindow::closed()
{
    // The movie stops with its window, where it is kept for the next time, also mid-handover.
    if (model_)
        model_->session()->close();
    deleteLater();
}

QQuickItem* MovieWindow::videoSlot() const
{
    return window_ ? window_->findChild<QQuickItem*>(QStringLiteral("videoSlot")) : nullptr;
}

void MovieWindow::setVideoItem(QQuickItem* video)
{
    assertMainThread();
    if (video_ == video)
        return;
    if (video_)
        video_->setParentItem(nullptr);
    video_ = video;
    QQuickItem* slot = videoSlot();
    if (!video_ || !slot)
        return;
    // The slot clips and rounds the card; the video fills it.
    video_->setParentItem(slot);
    video_->setPosition({0, 0});
    video_->setSize(slot->size());
    connect(slot, &QQuickItem::widthChanged, video_, [this, slot] { if (video_) video_->setWidth(slot->width()); });
    connect(slot, &QQuickItem::heightChanged, video_, [this, slot] { if (video_) video_->setHeight(slot->height()); });
}

const std::shared_ptr<Session>& MovieWindow::session() const { return model_->session(); }

void MovieWindow::failed(const QQmlComponent& component)
{
    // The first error names the file and line and says why; the rest follow from it.
    QList<QQmlError> errors = component.errors();
    error_ = errors.isEmpty() ? QStringLiteral("%1: the window could not be made").arg(component.url().toString())
                              : errors.first().toString();
    logger().error("window: " + component.errorString().trimmed().toStdString());
}

}  // namespace telvane::app
