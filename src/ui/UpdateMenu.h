// The Help menu's "Check for Updates…" item over the update checker, and the texts of the small
// dialog that shows what a check found.
//
//   UpdateMenu updates(&Updater::shared());
//   updates.available();   // false in a development build: the menu has no item
//   updates.check();       // later: resultReady, with resultTitle() and the rest
//
// Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <string>

namespace telvane {
class Updater;
class Subscription;
namespace UpdateFeed {
struct Release;
}
}  // namespace telvane

namespace telvane::ui {

class UpdateMenu final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(QString resultTitle READ resultTitle NOTIFY resultReady)
    Q_PROPERTY(QString resultMessage READ resultMessage NOTIFY resultReady)
    Q_PROPERTY(QString resultNotes READ resultNotes NOTIFY resultReady)
    Q_PROPERTY(QUrl resultLink READ resultLink NOTIFY resultReady)
    // "Telvane 1.2.0 is available" while a daily check's find waits to be seen; empty otherwise.
    Q_PROPERTY(QString announcement READ announcement NOTIFY announcementChanged)
public:
    // `updater` may be null (no checker: no item); it must outlive this object.
    explicit UpdateMenu(Updater* updater, QObject* parent = nullptr);
    ~UpdateMenu() override;

    bool available() const;
    bool enabled() const;
    QString resultTitle() const { return title_; }
    QString resultMessage() const { return message_; }
    // Plain text; the dialog shows it as such.
    QString resultNotes() const { return notes_; }
    // The release page; empty unless a newer version is available.
    QUrl resultLink() const { return link_; }

    QString announcement() const;

    Q_INVOKABLE void check();
    Q_INVOKABLE void openLink();
    // Shows the announced release in the result dialog (resultReady), and puts the
    // announcement away in every window.
    Q_INVOKABLE void showAnnouncement();
    Q_INVOKABLE void dismissAnnouncement();

signals:
    void enabledChanged();
    void resultReady();
    void announcementChanged();

private:
    void show(const std::string& title, const std::string& message, const UpdateFeed::Release* release);

    Updater* updater_;
    std::unique_ptr<Subscription> subscription_;
    std::unique_ptr<Subscription> announcementWatch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QString title_;
    QString message_;
    QString notes_;
    QUrl link_;
};

}  // namespace telvane::ui
