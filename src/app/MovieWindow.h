// One movie window: its Session, created when the window's content is installed and destroyed
// with the window, the view model over it, and the QML window showing it.
//
//   auto* window = new MovieWindow(engine, options, url);   // shown by the caller
//   window->session()->phase;
//
// Main thread only. The window deletes itself (and its Session) after it is closed.
#pragma once

#include "airplay/pairing/CredentialStore.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QQmlComponent;
class QQmlEngine;
class QQuickItem;


namespace telvane {
class Session;
class Updater;
namespace airplay {
class Discovery;
class PasswordStore;
}  // namespace airplay
}  // namespace telvane

namespace telvane::ui {
class FileChooser;
class UpdateMenu;
class WindowModel;
}  // namespace telvane::ui

namespace telvane::app {

struct DesktopOptions;

// What every window of the process shares; each may be null.
struct WindowServices {
    std::shared_ptr<airplay::Discovery> discovery;
    std::shared_ptr<airplay::PasswordStore> passwords;
    std::function<std::unique_ptr<pairing::CredentialStore>()> pairings;
    Updater* updater = nullptr;
};

class MovieWindow final : public QObject {
    Q_OBJECT
public:
    MovieWindow(QQmlEngine& engine, const DesktopOptions& options, std::optional<std::filesystem::path> url,
        const WindowServices& services = {});
    ~MovieWindow() override;

    // The file the window was opened for; absent for an empty window.
    const std::optional<std::filesystem::path>& url() const { return url_; }
    const std::shared_ptr<Session>& session() const;
    ui::WindowModel* model() const { return model_.get(); }
    // Null when the QML could not be loaded.
    QQuickWindow* window() const { return window_; }
    // Why the window could not be made ("qrc:/…/MovieWindow.qml:12:5: …"); empty when it was.
    const QString& error() const { return error_; }
    // The movie screen's card, where the player's video item goes; null without the QML and
    // until the movie screen is first shown.
    QQuickItem* videoSlot() const;
    // Puts the player's video item into the card (null takes the current one out). The only
    // place a video item is parented into the window.
    void setVideoItem(QQuickItem* video);

signals:
    void activeChanged(bool active);
    void newWindowRequested();

private slots:
    void closed();
    // Ties the movie screen, built on its first showing, to the model and the player.
    void movieScreenLoaded();

private:
    void failed(const QQmlComponent& component);

    std::optional<std::filesystem::path> url_;
    std::unique_ptr<ui::WindowModel> model_;
    std::unique_ptr<ui::UpdateMenu> updates_;
    std::unique_ptr<ui::FileChooser> chooser_;
    QPointer<QQuickWindow> window_;
    QString error_;
    QPointer<QQuickItem> video_;
    bool tiedIn_ = false;
    // Keeps the video item on the window's current player (a handover brings a fresh one).
    std::shared_ptr<void> playerWatch_;  // a Subscription (moc cannot read its header)
};

}  // namespace telvane::app
