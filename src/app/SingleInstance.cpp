// The application's name on the session bus and org.freedesktop.Application.
#include "app/SingleInstance.h"

#include "app/DesktopShell.h"
#include "Version.h"
#include "support/Diagnostics.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QUrl>

#include <string_view>

namespace telvane::app {

namespace fs = std::filesystem;

// One application id: the bus name is the desktop entry's and the AppStream file's.
static_assert(std::string_view(SingleInstance::serviceName) == TELVANE_APP_ID);

namespace {

const QString interfaceName = QStringLiteral("org.freedesktop.Application");

// A busy Telvane still answers at once (its work is off the main thread); one that does not
// answer within this time is treated as absent.
constexpr int answerTimeoutMs = 10000;

}  // namespace

// Looks for an owner of the name before calling, because a method call to an unowned name can make
// the bus start a service for it. The result is the type of the reply alone.
bool SingleInstance::handOver(const std::vector<fs::path>& files)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    QDBusReply<bool> owned = bus.interface()->isServiceRegistered(QString::fromLatin1(serviceName));
    if (!owned.isValid() || !owned.value())
        return false;

    QDBusMessage call;
    if (files.empty()) {
        call = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
            interfaceName, QStringLiteral("Activate"));
        call << QVariantMap();
    } else {
        QStringList uris;
        for (const auto& file : files)
            uris << QString::fromLatin1(QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded());
        call = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
            interfaceName, QStringLiteral("Open"));
        call << uris << QVariantMap();
    }
    // Blocks this thread until the answer or the timeout; both an error reply and a timeout come
    // back as an error message, hence false.
    QDBusMessage reply = bus.call(call, QDBus::Block, answerTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

SingleInstance::SingleInstance(DesktopShell& shell) : shell_(shell)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return;
    // Owned by this object as its QObject parent. registerObject exports adaptors by default, so
    // the adaptor must be attached for the path to answer.
    new ApplicationAdaptor(this);
    // The object goes on the bus before the name is claimed: another process may call as soon as
    // it sees an owner, and the path must answer by then.
    if (!bus.registerObject(QString::fromLatin1(objectPath), this))
        return;
    // Two processes can both get past handOver before either owns the name. Without queueing or
    // replacement the bus picks one, and the other learns at once that it lost.
    QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        QString::fromLatin1(serviceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    claimed_ = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!claimed_)
        bus.unregisterObject(QString::fromLatin1(objectPath));
}

SingleInstance::~SingleInstance()
{
    // Unclaimed, the name may be another process's, and the object is already off the bus.
    if (!claimed_)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(objectPath));
    if (bus.interface())
        bus.interface()->unregisterService(QString::fromLatin1(serviceName));
}

ApplicationAdaptor::ApplicationAdaptor(SingleInstance* instance) : QDBusAbstractAdaptor(instance), instance_(instance)
{
}

void ApplicationAdaptor::Activate(const QVariantMap&) { instance_->shell().activate(); }

void ApplicationAdaptor::Open(const QStringList& uris, const QVariantMap&)
{
    std::vector<fs::path> files;
    for (const QString& uri : uris) {
        QUrl url(uri);
        // Only local files, given as absolute paths; anything else is not ours to open.
        if (!url.isLocalFile() || !QDir::isAbsolutePath(url.toLocalFile())) {
            logger().notice("open request ignored: " + uri.toStdString() + " is not a file on this computer");
            continue;
        }
        files.emplace_back(url.toLocalFile().toStdString());
    }
    // When every URI was dropped no window opens, though the caller still gets a normal reply.
    if (files.empty())
        return;
    logger().notice("open request for " + std::to_string(files.size()) + " file(s) from another telvane");
    instance_->shell().openFiles(files);
}

// The action's name and parameters are ignored: any action opens a new empty window, as Activate
// does.
void ApplicationAdaptor::ActivateAction(const QString&, const QVariantList&, const QVariantMap&)
{
    instance_->shell().activate();
}

}  // namespace telvane::app
