// The window's view model over its Session.
#include "ui/WindowModel.h"

#include "airplay/discovery/Discovery.h"
#include "routing/AirPlay.h"
#include "session/Session.h"
#include "support/Observable.h"
#include "support/Diagnostics.h"
#include "support/Scheduler.h"
#include "ui/ContentScreen.h"
#include "ui/PlaybackCommands.h"
#include "ui/PosterImages.h"
#include "ui/RoutePicker.h"
#include "ui/SessionMovie.h"
#include "ui/WindowRoutes.h"
#include "ui/movie/MovieScreenModel.h"

#include <QPointer>
#include <QQuickItem>

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

namespace telvane::ui {

namespace fs = std::filesystem;

namespace {

// Connects one window's QML content and menus to its Session. The constructor subscribes to the
// Session, then builds the movie screen's model and the route menu that works through it. A change
// runs refresh(), which rebuilds the menu state and emits changed; the title, screen and failure
// texts are worked out from the Session at each read. The poster takes its own path, as a
// published URL. Actions go back to the Session directly, or through the playback commands and
// MenuActions.
QString qt(const std::string& text) { return QString::fromStdString(text); }

const char* installText = "sudo apt install ffmpeg";

}  // namespace

struct WindowModel::Observers {
    std::vector<Subscription> subscriptions;
};

WindowModel::WindowModel(std::shared_ptr<Session> session, std::unique_ptr<PlaybackCommands> commands,
    bool toolsMissing, std::shared_ptr<airplay::Discovery> discovery, std::shared_ptr<airplay::PasswordStore> passwords,
    std::function<std::unique_ptr<pairing::CredentialStore>()> pairings)
    : session_(std::move(session)), commands_(std::move(commands)), toolsMissing_(toolsMissing),
      observers_(std::make_unique<Observers>())
{
    assertMainThread();
    auto changedNow = [this] { refresh(); };
    auto& subscriptions = observers_->subscriptions;
    // The assignment replaces the whole list, so it has to come before anything is appended.
    subscriptions = commands_->observe(changedNow);
    // These two are watched here as well, so the title and screen do not depend on which fields
    // the given commands observe. A change seen by both runs refresh() twice, which only rebuilds
    // the same state.
    subscriptions.push_back(session_->phase.observe(changedNow));
    subscriptions.push_back(session_->lastMovie.observe(changedNow));
    subscriptions.push_back(session_->poster.observe([this] { refreshPoster(); }));
    menu_ = MenuState::of(session_.get(), commands_.get());
    refreshPoster();

    // The movie screen: a copy of the Session's state after every change, its clicks back on it.
    sessionMovie_ = std::make_unique<SessionMovie>(session_);
    movie_ = std::make_unique<MovieScreenModel>(sessionMovie_.get());
    movie_->setState(sessionMovie_->state());
    subscriptions.push_back(sessionMovie_->observe([this] { movie_->setState(sessionMovie_->state()); }));

    // The route menu over this window's output context; receivers that want a password ask in the
    // movie screen's dialog.
    QPointer<MovieScreenModel> screen = movie_.get();
    // The QPointer becomes null when the screen's model is deleted, so a request that comes later
    // is answered with no password instead of being left waiting.
    auto ask = [screen](const airplay::PasswordPrompt::Request& request,
                   std::function<void(std::optional<std::string>)> answer) {
        if (screen)
            screen->askPassword(request.deviceName, request.refused, std::move(answer));
        else
            answer(std::nullopt);
    };
    // A TV that needs pairing asks for the code it shows in the same screen's dialog.
    auto askPin = [screen](const pairing::PairingPrompt::Request& request,
                      std::function<void(std::optional<std::string>)> answer) {
        if (screen)
            screen->askPin(request.deviceName, request.problem, std::move(answer));
        else
            answer(std::nullopt);
    };
    // Unlike the two prompts, this has no answer to give, so it does nothing once the screen is
    // gone.
    auto failed = [screen](const std::string& deviceName, const std::string& message) {
        if (screen)
            screen->showPairingFailure(deviceName, message);
    };
    // Read once: the routes get the output context the Session has now, or null if it has no
    // airplay.
    std::shared_ptr<RuntimeObject> context = session_->airplay ? session_->airplay->context : nullptr;
    auto ended = [screen] {
        if (screen)
            screen->endPairing();
    };
    routes_ = std::make_unique<WindowRoutes>(std::move(discovery), context, std::move(passwords), std::move(ask),
        std::make_shared<WindowPairingPrompt>(std::move(askPin), std::move(failed), std::move(ended)), std::move(pairings));
    // "This Computer" chosen in the menu: the movie plays in the window.
    std::weak_ptr<Session> weak = session_;
    // The callbacks hold the Session weakly, so the routes do not prolong its life. With the
    // Session gone, choosing does nothing and the second callback answers false.
    routes_->setThisComputer(
        [weak] {
            if (auto chosen = weak.lock())
                chosen->playHere();
        },
        [weak] {
            auto chosen = weak.lock();
            return chosen && chosen->playsHere.get();
        });
    // The raw pointer is valid only while routes_ lives; the destructor clears the subscriptions
    // before that ends.
    WindowRoutes* routes = routes_.get();
    subscriptions.push_back(session_->playsHere.observe([routes] { routes->thisComputerChanged(); }));
    movie_->routes()->setRouteList(routes_.get());
}

WindowModel::~WindowModel()
{
    // Must come first. Members are destroyed in reverse order, so observers_ would outlive movie_
    // and routes_, and a late change could call into a model that is already gone.
    observers_->subscriptions.clear();
    // routes_ is destroyed before movie_, so the screen has to let go of its pointer to the list
    // here.
    if (movie_)
        movie_->routes()->setRouteList(nullptr);
    // The picture table is shared by the whole process and would otherwise keep this poster after
    // the window.
    PosterImages::withdraw(posterUrl_);
}

QObject* WindowModel::movieObject() const { return movie_.get(); }

void WindowModel::attachAirPlayButton(QQuickItem* button)
{
    assertMainThread();
    QPointer<MovieScreenModel> screen = movie_.get();
    // picker_ holds the owning reference, since the Session's AirPlay keeps only a weak one. The
    // picker is made even without an airplay; it is then bound to nothing.
    picker_ = RoutePicker::make(button, [screen] {
        if (screen)
            screen->openRouteMenu();
    });
    if (!session_->airplay)
        return;
    session_->airplay->bind(picker_);
    session_->airplay->pickerAnchor = picker_;
}

void WindowModel::refresh()
{
    // Updated before the signal, because the menu properties read menu_ when QML asks again.
    menu_ = MenuState::of(session_.get(), commands_.get());
    emit changed();
}

void WindowModel::refreshPoster()
{
    QString old = posterUrl_;
    // The order keeps the shown URL valid. With name 3 showing, the new poster is published as,
    // say, 4, QML is told, and only then is 3 withdrawn. A null poster gives an empty URL, and
    // withdraw ignores an empty one.
    posterUrl_ = PosterImages::publish(session_->poster.get());
    emit posterChanged();
    PosterImages::withdraw(old);
}

QString WindowModel::title() const { return qt(session_->title()); }

QString WindowModel::screen() const
{
    switch (ContentScreen::of(*session_)) {
    case ContentScreen::Screen::start: return QStringLiteral("start");
    case ContentScreen::Screen::failed: return QStringLiteral("failed");
    // Leaves the switch for the return below, so every path returns a name.
    case ContentScreen::Screen::movie: break;
    }
    return QStringLiteral("movie");
}

QString WindowModel::phaseName() const { return qt(ContentScreen::phaseName(*session_)); }
QString WindowModel::phaseText() const { return qt(ContentScreen::phaseText(*session_)); }
QString WindowModel::movieTitle() const { return qt(ContentScreen::movieTitle(*session_)); }

QString WindowModel::failureMessage() const
{
    const auto* failure = session_->failure();
    return failure ? qt(failure->message) : QString();
}

QString WindowModel::failureDetails() const
{
    const auto* failure = session_->failure();
    return failure ? qt(failure->details) : QString();
}

bool WindowModel::offersTranscode() const
{
    // A re-encode needs ffmpeg: without it the offer could only fail again.
    const auto* failure = session_->failure();
    // The source is required because transcode() opens that same path again.
    return failure && failure->canTranscode && failure->source && !toolsMissing_;
}

QString WindowModel::installCommand() const { return QString::fromLatin1(installText); }

void WindowModel::openUrl(const QUrl& url)
{
    assertMainThread();
    if (url.isEmpty())
        return;
    if (!url.isLocalFile()) {
        // A web address or the like never reaches the Session: it only opens files. What shows
        // (a movie playing on the TV, say) stays.
        notice_ = QStringLiteral("Only files on this computer can be opened, not %1.")
                      .arg(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
        emit noticeChanged();
        return;
    }
    // Takes away the line about an earlier refusal before the new file opens. The false asks for
    // no re-encode; transcode() passes true.
    dismissNotice();
    session_->open(fs::path(url.toLocalFile().toStdString()), false);
}

void WindowModel::dismissNotice()
{
    // Without a notice nothing changes, so no signal is sent.
    if (notice_.isEmpty())
        return;
    notice_.clear();
    emit noticeChanged();
}

bool WindowModel::dropUrls(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return false;
    // Of three dropped URLs only the first is used. The drop counts as accepted even if openUrl()
    // answers it with a notice.
    openUrl(urls.front());
    return true;
}

void WindowModel::transcode()
{
    assertMainThread();
    if (const auto* failure = session_->failure(); failure && failure->source) {
        // Copied before the call, because failure points to the Session's own data and open()
        // changes the Session.
        fs::path source = *failure->source;
        session_->open(source, true);
    }
}

void WindowModel::copyInstallCommand()
{
    QGuiApplication::clipboard()->setText(QString::fromLatin1(installText), QClipboard::Clipboard);
}

void WindowModel::playPause() { MenuActions::playPause(commands_.get()); }
void WindowModel::startOver() { MenuActions::startOver(commands_.get()); }
void WindowModel::cancelPreparing() { MenuActions::cancelPreparing(session_.get()); }
void WindowModel::reveal() { MenuActions::reveal(session_.get()); }
void WindowModel::skip(double seconds) { MenuActions::skip(commands_.get(), seconds); }

void WindowModel::showLogFile()
{
    // openUrl needs a URL with a scheme, so the plain path is turned into a file URL first.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(Diagnostics::defaultFile().string())));
}

}  // namespace telvane::ui
