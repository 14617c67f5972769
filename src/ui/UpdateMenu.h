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

namespace telvane {
class Updater;
class Subscription;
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

    Q_INVOKABLE void check();
    Q_INVOKABLE void openLink();

signals:
    void enabledChanged();
    void resultReady();

private:
    Updater* updater_;
    std::unique_ptr<Subscription> subscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QString title_;
    QString message_;
    QString notes_;
    QUrl link_;
};

}  // namespace telvane::ui
