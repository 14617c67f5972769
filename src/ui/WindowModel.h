// The view model of one movie window: what its QML content and menus read from the window's
// Session, and the actions they call.
//
//   WindowModel model(session, PlaybackCommands::forSession(session), session->toolsMissing());
//   model.screen();   // "start", "failed" or "movie"
//
// Main thread only. The model keeps the Session alive; the window owns the model.
#pragma once

#include "airplay/pairing/CredentialStore.h"
#include "ui/MenuState.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

class QQuickItem;

namespace telvane {
class MovieScreenModel;
class Session;
namespace airplay {
class Discovery;
class PasswordStore;
}  // namespace airplay
}  // namespace telvane

namespace telvane::ui {

class PlaybackCommands;
class RoutePicker;
class SessionMovie;
class WindowRoutes;

class WindowModel final : public QObject {
    Q_OBJECT
    // Content
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString screen READ screen NOTIFY changed)
    Q_PROPERTY(QString phaseName READ phaseName NOTIFY changed)
    Q_PROPERTY(QString phaseText READ phaseText NOTIFY changed)
    Q_PROPERTY(QString movieTitle READ movieTitle NOTIFY changed)
    Q_PROPERTY(bool toolsMissing READ toolsMissing CONSTANT)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY changed)
    Q_PROPERTY(QString failureDetails READ failureDetails NOTIFY changed)
    Q_PROPERTY(bool offersTranscode READ offersTranscode NOTIFY changed)
    // A line over whatever screen shows, e.g. for a drop that was refused; empty: none.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(QString poster READ poster NOTIFY posterChanged)
    Q_PROPERTY(QString installCommand READ installCommand CONSTANT)
    // The movie screen's own model, kept in step with the Session.
    Q_PROPERTY(QObject* movie READ movieObject CONSTANT)
    // Menus
    Q_PROPERTY(bool revealEnabled READ revealEnabled NOTIFY changed)
    Q_PROPERTY(QString playTitle READ playTitle NOTIFY changed)
    Q_PROPERTY(bool playEnabled READ playEnabled NOTIFY changed)
    Q_PROPERTY(bool startOverEnabled READ startOverEnabled NOTIFY changed)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY changed)
    Q_PROPERTY(bool skipEnabled READ skipEnabled NOTIFY changed)

public:
    // `discovery` may be null (no receivers but manual ones); `passwords` null keeps none.
    WindowModel(std::shared_ptr<Session> session, std::unique_ptr<PlaybackCommands> commands, bool toolsMissing,
        std::shared_ptr<airplay::Discovery> discovery = nullptr, std::shared_ptr<airplay::PasswordStore> passwords = nullptr,
        std::function<std::unique_ptr<pairing::CredentialStore>()> pairings = nullptr);
    ~WindowModel() override;

    MovieScreenModel* movie() const { return movie_.get(); }
    QObject* movieObject() const;
    WindowRoutes* routes() const { return routes_.get(); }
    // Makes the movie screen's AirPlay button the window's route picker: bound to the Session's
    // output context and the anchor AirPlay.presentPicker opens the route menu at.
    void attachAirPlayButton(QQuickItem* button);
    RoutePicker* picker() const { return picker_.get(); }

    const std::shared_ptr<Session>& session() const { return session_; }
    PlaybackCommands* commands() const { return commands_.get(); }
    const MenuState& menu() const { return menu_; }

    QString title() const;
    QString screen() const;
    QString phaseName() const;
    QString phaseText() const;
    QString movieTitle() const;
    bool toolsMissing() const { return toolsMissing_; }
    QString failureMessage() const;
    QString failureDetails() const;
    bool offersTranscode() const;
    QString notice() const { return notice_; }
    QString poster() const { return posterUrl_; }
    QString installCommand() const;

    bool revealEnabled() const { return menu_.revealEnabled; }
    QString playTitle() const { return QString::fromStdString(menu_.playTitle); }
    bool playEnabled() const { return menu_.playEnabled; }
    bool startOverEnabled() const { return menu_.startOverEnabled; }
    bool cancelEnabled() const { return menu_.cancelEnabled; }
    bool skipEnabled() const { return menu_.skipEnabled; }

    // Opens a chosen or dropped item in this window. A URL that is not a local file is not
    // opened: the notice names it, over the screen that stays.
    Q_INVOKABLE void openUrl(const QUrl& url);
    // A drop: opens the first URL; false (the drop is refused) without any.
    Q_INVOKABLE bool dropUrls(const QList<QUrl>& urls);
    // The failure screen's "Re-encode and Try Again".
    Q_INVOKABLE void transcode();
    Q_INVOKABLE void dismissNotice();
    // The missing-tools notice's Copy button: the install command replaces the clipboard.
    Q_INVOKABLE void copyInstallCommand();
    // "Open Movie…" and "Open Folder…": the window's chooser shows a dialog, which answers with openUrl.
    Q_INVOKABLE void chooseMovie() { emit pickRequested(false); }
    Q_INVOKABLE void chooseFolder() { emit pickRequested(true); }

    Q_INVOKABLE void playPause();
    Q_INVOKABLE void startOver();
    Q_INVOKABLE void cancelPreparing();
    Q_INVOKABLE void reveal();
    Q_INVOKABLE void skip(double seconds);
    Q_INVOKABLE void newWindow() { emit newWindowRequested(); }
    Q_INVOKABLE void showLogFile();

signals:
    void changed();
    void noticeChanged();
    void posterChanged();
    void pickRequested(bool folder);
    void newWindowRequested();

private:
    void refresh();
    void refreshPoster();

    std::shared_ptr<Session> session_;
    std::unique_ptr<PlaybackCommands> commands_;
    bool toolsMissing_;
    MenuState menu_;
    QString posterUrl_;
    QString notice_;
    struct Observers;  // the Session subscriptions, kept out of this header for moc
    std::unique_ptr<Observers> observers_;
    // Declared after the Session: the screen's pieces go first.
    std::unique_ptr<SessionMovie> sessionMovie_;
    std::unique_ptr<MovieScreenModel> movie_;
    std::unique_ptr<WindowRoutes> routes_;
    std::shared_ptr<RoutePicker> picker_;  // the Session's AirPlay holds it weakly
};

}  // namespace telvane::ui
