// The update item and its result dialog's texts.
#include "ui/UpdateMenu.h"

#include "support/Scheduler.h"
#include "support/Updater.h"

#include <QDesktopServices>

namespace telvane::ui {

UpdateMenu::UpdateMenu(Updater* updater, QObject* parent) : QObject(parent), updater_(updater)
{
    assertMainThread();
    if (updater_)
        subscription_ = std::make_unique<Subscription>(
            updater_->canCheckForUpdates.observe([this] { emit enabledChanged(); }));
}

UpdateMenu::~UpdateMenu() = default;

bool UpdateMenu::available() const { return updater_ && updater_->hasController(); }

bool UpdateMenu::enabled() const { return available() && updater_->canCheckForUpdates.get(); }

void UpdateMenu::check()
{
    assertMainThread();
    if (!enabled())
        return;
    std::weak_ptr<bool> alive = alive_;
    updater_->checkForUpdates([this, alive](const Updater::Result& result) {
        if (!alive.lock())
            return;  // the window closed while the check ran
        title_ = QString::fromStdString(result.title());
        message_ = QString::fromStdString(result.message());
        const auto* release = result.release();
        notes_ = release ? QString::fromStdString(release->notes) : QString();
        link_ = QUrl();
        if (release) {
            // Only a web page is offered to the browser, never a file or another scheme.
            QUrl page(QString::fromStdString(release->url), QUrl::StrictMode);
            if (page.isValid() && (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http")))
                link_ = page;
        }
        emit resultReady();
    });
}

void UpdateMenu::openLink()
{
    if (!link_.isEmpty())
        QDesktopServices::openUrl(link_);
}

}  // namespace telvane::ui
