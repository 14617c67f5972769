// Creating a movie window from its QML and tying the Session's life to it.
#include "app/MovieWindow.h"

#include "app/DesktopOptions.h"
#include "support/Diagnostics.h"
#include "ui/WindowModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace telvane::app {

MovieWindow::MovieWindow(QQmlEngine& engine, const DesktopOptions& options, std::optional<std::filesystem::path> url)
    : url_(std::move(url))
{
    assertMainThread();
    std::shared_ptr<Session> session = Session::create(options.environment());
    model_ = std::make_unique<ui::WindowModel>(session, options.commands(session), options.toolsMissing());
    connect(model_.get(), &ui::WindowModel::newWindowRequested, this, &MovieWindow::newWindowRequested);

    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/telvane/qml/MovieWindow.qml")));
    QObject* made = component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject*>(model_.get())}});
    window_ = qobject_cast<QQuickWindow*>(made);
    if (!window_) {
        logger().error("window: " + component.errorString().toStdString());
        delete made;
        return;
    }
    QQmlEngine::setObjectOwnership(window_, QQmlEngine::CppOwnership);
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

void MovieWindow::closed() { deleteLater(); }

const std::shared_ptr<Session>& MovieWindow::session() const { return model_->session(); }

}  // namespace telvane::app
