// The telvane executable with windows, on the private display and bus: it claims the
// application's name, and ends cleanly (every window saving its position) when told to.
#include "desktop/DesktopTestSupport.h"

#include "app/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

namespace telvane::test {
namespace {

// The environment of a telvane started by a test. Under AddressSanitizer its leak check is off:
// at exit the GL and Qt plugins it loaded are unloaded before the check, so their own leftovers
// show up from an "unknown module" that no suppression can name; the windows' own code is
// checked in this process, where the same windows run.
QProcessEnvironment childEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromStdString(displayName()));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(busAddress()));
    // Its receiver discovery asks the test's bus, where no Avahi daemon answers: nothing is
    // browsed on the network.
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", QString::fromStdString(busAddress()));
    if (environment.contains("ASAN_OPTIONS"))
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    return environment;
}

using Process = DesktopTest;

TEST_F(Process, TelvaneClaimsTheBusNameAndQuitsCleanlyOnSigterm)
{
    QProcess telvane;
    telvane.setProcessEnvironment(childEnvironment());
    telvane.start(TELVANE_BINARY, {});
    ASSERT_TRUE(telvane.waitForStarted());
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(waitFor([&] { return bus->isServiceRegistered(app::SingleInstance::serviceName).value(); }, 60000))
        << telvane.readAllStandardError().toStdString();

    ::kill(static_cast<pid_t>(telvane.processId()), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return telvane.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(telvane.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(telvane.exitCode(), 0) << telvane.readAllStandardError().toStdString();
    EXPECT_TRUE(waitFor([&] { return !bus->isServiceRegistered(app::SingleInstance::serviceName).value(); }));
}

// As the session bus starts it for a D-Bus activatable desktop entry: it claims the name without
// a window of its own, and opens one when the launcher asks.
TEST_F(Process, StartedByTheBusItOpensAWindowWhenAsked)
{
    QProcess telvane;
    telvane.setProcessEnvironment(childEnvironment());
    telvane.start(TELVANE_BINARY, {"--gapplication-service"});
    ASSERT_TRUE(telvane.waitForStarted());
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(waitFor([&] { return bus->isServiceRegistered(app::SingleInstance::serviceName).value(); }, 60000))
        << telvane.readAllStandardError().toStdString();

    QDBusMessage activate = QDBusMessage::createMethodCall(app::SingleInstance::serviceName,
        app::SingleInstance::objectPath, "org.freedesktop.Application", "Activate");
    activate << QVariantMap();
    QDBusMessage reply = QDBusConnection::sessionBus().call(activate, QDBus::Block, 30000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(telvane.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(telvane.processId()), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return telvane.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(telvane.exitCode(), 0) << telvane.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace telvane::test
