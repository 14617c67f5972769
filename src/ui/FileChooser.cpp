// org.freedesktop.portal.FileChooser.OpenFile, answered through its Request's Response signal.
#include "ui/FileChooser.h"

#include "support/Defaults.h"
#include "support/Diagnostics.h"
#include "support/Scheduler.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QWindow>

namespace telvane::ui {

namespace {

// Asks the desktop portal for a file or folder and falls back to the window's own dialog when the
// portal cannot serve. A pick first subscribes to the Response signal of a predicted Request path,
// then sends OpenFile without blocking; the answer arrives through the signal, while the call's
// own reply only reports an error or a different path. Both routes, portal and fallback, end in
// choose, which remembers the folder and emits picked. The pending request path and a generation
// counter are the shared state that tells a current answer from a stale one.
constexpr const char* folderKey = "openDialogFolder";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";

// The portal's filter: (name, [(0 glob | 1 MIME type, pattern)]).
struct PortalRule {
    uint type = 0;
    QString pattern;
};
struct PortalFilter {
    QString name;
    QList<PortalRule> rules;
};

// The nesting written here must match the portal's D-Bus signature: a rule is (us), a filter
// (sa(us)), and the list sent a(sa(us)). Field order is part of that format.
QDBusArgument& operator<<(QDBusArgument& out, const PortalRule& rule)
{
    out.beginStructure();
    out << rule.type << rule.pattern;
    out.endStructure();
    return out;
}
// Registering a type with QtDBus needs both directions, so the reading operators exist although
// this code only sends filters.
const QDBusArgument& operator>>(const QDBusArgument& in, PortalRule& rule)
{
    in.beginStructure();
    in >> rule.type >> rule.pattern;
    in.endStructure();
    return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const PortalFilter& filter)
{
    out.beginStructure();
    out << filter.name << filter.rules;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, PortalFilter& filter)
{
    in.beginStructure();
    in >> filter.name >> filter.rules;
    in.endStructure();
    return in;
}

}  // namespace
}  // namespace telvane::ui

// The macro has to stand outside every namespace, hence the namespaces closed above and reopened
// below.
Q_DECLARE_METATYPE(telvane::ui::PortalRule)
Q_DECLARE_METATYPE(telvane::ui::PortalFilter)

namespace telvane::ui {

namespace {

// Where the fallback remembers the folder when the window has no defaults store.
QString& processFolder()
{
    static QString folder;
    return folder;
}

// "mkv" → "*.[mM][kK][vV]": the portal's globs match case-sensitively.
QString anyCase(const QString& extension)
{
    QString glob = QStringLiteral("*.");
    // Only letters get a bracket pair; digits pass through, so "3gp" becomes "*.3[gG][pP]".
    for (QChar c : extension)
        glob += c.isLetter() ? QStringLiteral("[%1%2]").arg(c.toLower(), c.toUpper()) : QString(c);
    return glob;
}

// An empty extension list yields the single rule "*", so "All files" still carries a pattern.
PortalFilter portalFilter(const FileChooser::Filter& filter)
{
    PortalFilter out{filter.name, {}};
    if (filter.extensions.isEmpty())
        out.rules.append({0, QStringLiteral("*")});
    for (const QString& extension : filter.extensions)
        out.rules.append({0, anyCase(extension)});
    return out;
}

QString busPathPart(QString uniqueName)
{
    // ":1.42" → "1_42", as the portal names its Request objects.
    return uniqueName.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
}

}  // namespace

FileChooser::FileChooser(std::shared_ptr<Defaults> defaults) : defaults_(std::move(defaults))
{
    // The static initialiser runs once per process, with the first chooser, so the types are known
    // to QtDBus before a pick has to marshal them.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalRule>();
        qDBusRegisterMetaType<QList<PortalRule>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    (void)registered;
}

FileChooser::~FileChooser() { stopListening(); }

// Order matters: pick preselects the first entry, so the list must not be empty and the usual
// choice belongs at the front.
const QList<FileChooser::Filter>& FileChooser::filters()
{
    static const QList<Filter> list{
        {QStringLiteral("Movies"),
            {"mkv", "mp4", "m4v", "mov", "avi", "webm", "wmv", "ts", "m2ts", "mts", "flv", "mpg", "mpeg", "vob", "ogv",
                "3gp"}},
        {QStringLiteral("Subtitles"), {"srt", "ass", "ssa", "vtt", "sub"}},
        {QStringLiteral("All files"), {}},
    };
    return list;
}

QStringList FileChooser::movieFilters()
{
    QStringList out;
    for (const Filter& filter : filters()) {
        QStringList globs;
        for (const QString& extension : filter.extensions)
            globs << QStringLiteral("*.") + extension;
        out << QStringLiteral("%1 (%2)").arg(filter.name, globs.isEmpty() ? QStringLiteral("*") : globs.join(' '));
    }
    return out;
}

QUrl FileChooser::startFolder() const
{
    QString last = processFolder();
    // With a defaults store its value replaces the process-wide one, even when nothing is stored;
    // the empty text then leads to the videos folder below. A remembered folder that no longer
    // exists is passed over the same way.
    if (defaults_)
        last = QString::fromStdString(defaults_->stringForKey(folderKey).value_or(""));
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return QUrl::fromLocalFile(last);
    // The videos folder when there is one, else home.
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty() || !QFileInfo(videos).isDir())
        videos = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    return QUrl::fromLocalFile(videos);
}

void FileChooser::pick(bool folder, QWindow* parent)
{
    assertMainThread();
    // A dialog asked for earlier and never answered (its portal went away, say) must not keep
    // the window from asking again: it is closed and the new one takes its place.
    if (!request_.isEmpty()) {
        QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(portalService),
            request_, QString::fromLatin1(requestInterface), QStringLiteral("Close")));
        stopListening();
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallBack(folder);
        return;
    }
    // Kept for the asynchronous handlers, which need to know which kind of dialog to fall back to.
    folder_ = folder;
    // The number serves twice: it makes the token unique within this object and lets the reply
    // handler recognise its own pick. For the first pick on connection ":1.42" the path ends in
    // "1_42/telvane1".
    int generation = ++generation_;
    QString token = QStringLiteral("telvane%1").arg(generation);
    // Listen before asking: the answer may come before the call's reply.
    listen(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(busPathPart(bus.baseService()), token));

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("multiple"), false);
    options.insert(QStringLiteral("accept_label"), QStringLiteral("Open"));
    // The portal takes this option as a byte string that includes its terminating zero, so the
    // zero is appended explicitly.
    options.insert(QStringLiteral("current_folder"), startFolder().toLocalFile().toUtf8() + '\0');
    if (folder) {
        options.insert(QStringLiteral("directory"), true);
    } else {
        QList<PortalFilter> list;
        for (const Filter& filter : filters())
            list << portalFilter(filter);
        options.insert(QStringLiteral("filters"), QVariant::fromValue(list));
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(list.front()));
    }
    // An empty identifier means the dialog has no parent. Under X11 the window id is written in
    // hexadecimal, so id 255 gives "x11:ff".
    QString window;
    if (parent && QGuiApplication::platformName() == QLatin1String("xcb"))
        window = QStringLiteral("x11:%1").arg(parent->winId(), 0, 16);

    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(portalService),
        QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.portal.FileChooser"),
        QStringLiteral("OpenFile"));
    call << window << (folder ? QStringLiteral("Choose a movie folder") : QStringLiteral("Choose a movie")) << options;
    // Starting the portal may take a moment; its dialog itself answers through Response.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 15000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        // The Response may overtake this reply. portalResponse then has already raised the
        // generation, say from 1 to 2, and acting on the captured 1 would listen again for a
        // finished request or open a second dialog.
        if (generation != generation_ || request_.isEmpty())
            return;
        QDBusPendingReply<QDBusObjectPath> reply = *done;
        if (reply.isError()) {
            // No portal, or one without a file chooser: the window's own dialog.
            logger().notice("open dialog: no desktop portal (" + reply.error().message().toStdString() + ")");
            // Clearing the request first keeps the next pick from trying to close a dialog that
            // never opened.
            stopListening();
            fallBack(folder_);
            return;
        }
        // Older portals choose the Request's path themselves.
        if (QString path = reply.value().path(); path != request_)
            listen(path);
    });
}

// Holds one subscription at a time. The path comes by reference, and stopListening clears
// request_, so request_ itself must not be passed in.
void FileChooser::listen(const QString& path)
{
    stopListening();
    request_ = path;
    QDBusConnection::sessionBus().connect(QString(), request_, QString::fromLatin1(requestInterface),
        QStringLiteral("Response"), this, SLOT(portalResponse(uint, QVariantMap)));
}

void FileChooser::stopListening()
{
    if (request_.isEmpty())
        return;
    // The arguments must repeat those of the connect call exactly, or the subscription stays in
    // place. That is why request_ is cleared only afterwards.
    QDBusConnection::sessionBus().disconnect(QString(), request_, QString::fromLatin1(requestInterface),
        QStringLiteral("Response"), this, SLOT(portalResponse(uint, QVariantMap)));
    request_.clear();
}

void FileChooser::portalResponse(uint response, const QVariantMap& results)
{
    // A request answers once, so the subscription ends before the result is looked at, whatever it
    // is.
    stopListening();
    ++generation_;
    if (response == 1)  // cancelled
        return;
    QStringList uris = qdbus_cast<QStringList>(results.value(QStringLiteral("uris")));
    // Code 0 with at least one URI is a choice. Any other ending, such as code 2 or an empty list,
    // brings up the fallback dialog, whereas a cancel stays quiet.
    if (response != 0 || uris.isEmpty()) {
        logger().notice("open dialog: the portal's dialog ended without a choice (" + std::to_string(response) + ")");
        fallBack(folder_);
        return;
    }
    choose(QUrl(uris.front()));
}

QUrl FileChooser::typedUrl(const QString& text, const QUrl& folder) const
{
    QString path = text.trimmed();
    if (path.startsWith(QLatin1String("file://")))
        return QUrl(path);
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    if (QDir::isRelativePath(path))
        path = QDir(folder.toLocalFile()).filePath(path);
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

bool FileChooser::isFolder(const QUrl& url) const { return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir(); }

void FileChooser::choose(const QUrl& url)
{
    assertMainThread();
    if (url.isEmpty())
        return;
    if (url.isLocalFile()) {
        // The folder the item was chosen in: the next dialog opens there.
        QString where = QFileInfo(QDir::cleanPath(url.toLocalFile())).absolutePath();
        processFolder() = where;
        if (defaults_)
            defaults_->setString(where.toStdString(), folderKey);
        // Emitted after both stores are written, because listeners read startFolder again and must
        // see the new value.
        emit startFolderChanged();
    }
    emit picked(url);
}

void FileChooser::fallBack(bool folder) { emit fallbackRequested(folder); }

}  // namespace telvane::ui
