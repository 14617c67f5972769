// A second `telvane FILE` hands its file to the running Telvane over the session bus (a
// private one, started for this test process) and ends; the running one opens a window.
#include "desktop/DesktopTestSupport.h"

#include "app/SingleInstance.h"
#include "session/Session.h"
#include "ui/WindowModel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QUrl>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

using SingleInstance = DesktopTest;

TEST_F(SingleInstance, ASecondTelvaneHandsItsFileToTheFirstWithoutDisturbingIt)
{
    script.outcome = PrepareScript::Outcome::hang;
    script.progress = 0.3;
    fs::path busy = movie("Busy.Movie.mkv");
    fs::path next = movie("Next Movie #2.mkv");
    app::MovieWindow* first = openWindow(busy);
    ASSERT_TRUE(first);
    app::SingleInstance instance(shell());
    ASSERT_TRUE(instance.claimed());

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromStdString(displayName()));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(busAddress()));
    // Its receiver discovery asks the test's bus, where no Avahi daemon answers: nothing is
    // browsed on the network.
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", QString::fromStdString(busAddress()));
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(QString::fromStdString(next.parent_path().string()));
    // A relative name: the second process makes it absolute before handing it over.
    second.start(TELVANE_BINARY, {QString::fromStdString(next.filename().string())});
    ASSERT_TRUE(second.waitForStarted());
    // The first process answers on its event loop, so wait while running it.
    ASSERT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    ASSERT_EQ(shell().windows().size(), 2u);
    app::MovieWindow* opened = shell().windows().back();
    ASSERT_TRUE(opened->session()->preparation());
    EXPECT_EQ(opened->session()->preparation()->source, next);
    EXPECT_TRUE(QTest::qWaitForWindowActive(opened->window()));
    // The busy window goes on preparing its own movie.
    ASSERT_TRUE(first->session()->preparation());
    EXPECT_EQ(first->session()->preparation()->source, busy);
    EXPECT_EQ(first->session()->preparation()->progress, 0.3);
}

TEST_F(SingleInstance, ActivateOpensAnEmptyWindowAndWhatIsNotAFileIsIgnored)
{
    app::MovieWindow* first = openWindow();
    ASSERT_TRUE(first);
    app::SingleInstance instance(shell());
    ASSERT_TRUE(instance.claimed());

    // Asked the way desktop launchers ask, on a connection of its own.
    QDBusConnection other = QDBusConnection::connectToBus(QString::fromStdString(busAddress()), "launcher");
    ASSERT_TRUE(other.isConnected());
    auto call = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(app::SingleInstance::serviceName,
            app::SingleInstance::objectPath, "org.freedesktop.Application", method);
        message.setArguments(arguments);
        QDBusPendingCall pending = other.asyncCall(message);
        bool answered = waitFor([&] { return pending.isFinished(); });
        return answered && !pending.isError();
    };
    EXPECT_TRUE(call("Activate", {QVariantMap()}));
    EXPECT_EQ(shell().windows().size(), 2u);
    fs::path film = movie("Film.mkv");
    QString uri = QUrl::fromLocalFile(QString::fromStdString(film.string())).toString();
    EXPECT_TRUE(call("Open", {QStringList{"https://example.com/film.mkv", "file:relative.mkv", uri}, QVariantMap()}));
    ASSERT_EQ(shell().windows().size(), 3u);
    EXPECT_EQ(shell().windows().back()->session()->preparation()->source, film);
    QDBusConnection::disconnectFromBus("launcher");
}

}  // namespace
}  // namespace telvane::test
