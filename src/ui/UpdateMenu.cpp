// The update item and its result dialog's texts.
#include "ui/UpdateMenu.h"

#include "support/Scheduler.h"
#include "support/Updater.h"
#include "Version.h"

#include <QDesktopServices>

namespace telvane::ui {

// Turns the update checker's state and findings into the menu item and the texts of the result
// dialog. Two paths lead to the dialog: check() waits for a callback from the updater, and
// showAnnouncement() builds a result from a release already found. Both end in show(), which fills
// in the texts and then emits resultReady. With a null updater the item is unavailable and the
// actions do nothing.
UpdateMenu::UpdateMenu(Updater* updater, QObject* parent) : QObject(parent), updater_(updater)
{
    assertMainThread();
    if (updater_)
    {
        subscription_ = std::make_unique<Subscription>(
            updater_->canCheckForUpdates.observe([this] { emit enabledChanged(); }));
        announcementWatch_ = std::make_unique<Subscription>(
            updater_->announcedRelease.observe([this] { emit announcementChanged(); }));
    }
}

// Defaulted here because the header only declares Subscription, and unique_ptr needs the complete
// type to delete one.
UpdateMenu::~UpdateMenu() = default;

bool UpdateMenu::available() const { return updater_ && updater_->hasController(); }

bool UpdateMenu::enabled() const { return available() && updater_->canCheckForUpdates.get(); }

void UpdateMenu::check()
{
    assertMainThread();
    if (!enabled())
        return;
    // alive_ dies with this object, so the weak copy tells the callback whether this may still be
    // used, without touching it.
    std::weak_ptr<bool> alive = alive_;
    updater_->checkForUpdates([this, alive](const Updater::Result& result) {
        if (!alive.lock())
            return;  // the window closed while the check ran
        show(result.title(), result.message(), result.release());
    });
}

QString UpdateMenu::announcement() const
{
    if (!updater_ || !updater_->announcedRelease.get())
        return {};
    return QStringLiteral("Telvane %1 is available").arg(QString::fromStdString(updater_->announcedRelease.get()->version));
}

void UpdateMenu::showAnnouncement()
{
    assertMainThread();
    if (!updater_ || !updater_->announcedRelease.get())
        return;
    // Built before the acknowledgement, since it reads the announced release that the
    // acknowledgement puts away.
    Updater::Result result{Updater::Available{TELVANE_VERSION, *updater_->announcedRelease.get()}};
    updater_->acknowledgeAnnouncement();
    show(result.title(), result.message(), result.release());
}

void UpdateMenu::dismissAnnouncement()
{
    assertMainThread();
    if (updater_)
        updater_->acknowledgeAnnouncement();
}

void UpdateMenu::show(const std::string& title, const std::string& message, const UpdateFeed::Release* release)
{
    title_ = QString::fromStdString(title);
    message_ = QString::fromStdString(message);
    notes_ = release ? QString::fromStdString(release->notes) : QString();
    // Cleared first, so the page of an earlier result cannot stay behind when this one has no
    // release or an unusable address.
    link_ = QUrl();
    if (release) {
        // Only a web page is offered to the browser, never a file or another scheme.
        QUrl page(QString::fromStdString(release->url), QUrl::StrictMode);
        // A file URL can be valid and still fails the scheme test; link_ then stays empty and
        // openLink() does nothing.
        if (page.isValid() && (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http")))
            link_ = page;
    }
    // Emitted last: the title, message, notes and link share this signal, and QML reads them again
    // when it arrives.
    emit resultReady();
}

void UpdateMenu::openLink()
{
    if (!link_.isEmpty())
        QDesktopServices::openUrl(link_);
}

}  // namespace telvane::ui
