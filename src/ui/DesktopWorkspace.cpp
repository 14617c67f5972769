// Recent files through GLib's GBookmarkFile, reveal through org.freedesktop.FileManager1.
#include "ui/DesktopWorkspace.h"

#include "support/Diagnostics.h"
#include "support/Scheduler.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QMimeDatabase>
#include <QUrl>

#include <glib.h>

#include <cstdlib>
#include <memory>

namespace telvane::ui {

namespace fs = std::filesystem;

namespace {

// Records a movie in the desktop's shared recent files list and shows a file in the file manager.
// The list is handled as load, change one entry, write back, so entries from other applications
// survive. Showing a file goes over the session bus, and falls back to opening the parent folder
// when the bus is down or the call fails. Both services start by asserting the main thread.
struct BookmarkFree {
    void operator()(GBookmarkFile* file) const { g_bookmark_file_free(file); }
};

void openFolder(const fs::path& file)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

}  // namespace

fs::path DesktopWorkspace::recentFile()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative or empty value is passed over: "/data" gives "/data/recently-used.xbel", while
    // "data" falls through to HOME.
    if (data && *data == '/')
        return fs::path(data) / "recently-used.xbel";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".local/share/recently-used.xbel";
}

bool DesktopWorkspace::addRecent(const fs::path& list, const fs::path& file)
{
    std::unique_ptr<GBookmarkFile, BookmarkFree> bookmarks(g_bookmark_file_new());
    GError* error = nullptr;
    if (!g_bookmark_file_load_from_file(bookmarks.get(), list.c_str(), &error)) {
        // A missing list is started afresh; an unreadable or broken one is not overwritten.
        bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        g_clear_error(&error);
        if (!missing)
            return false;
    }
    QByteArray uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded();
    QByteArray mime = QMimeDatabase().mimeTypeForFile(QString::fromStdString(file.string())).name().toUtf8();
    g_bookmark_file_set_mime_type(bookmarks.get(), uri.constData(), mime.constData());
    g_bookmark_file_add_group(bookmarks.get(), uri.constData(), "Telvane");
    g_bookmark_file_add_application(bookmarks.get(), uri.constData(), "Telvane", "telvane %u");
    std::error_code ignored;
    // The error can be ignored because a folder that is still missing makes the write below fail,
    // and that result is returned.
    fs::create_directories(list.parent_path(), ignored);
    bool written = g_bookmark_file_to_file(bookmarks.get(), list.c_str(), &error);
    g_clear_error(&error);
    return written;
}

void DesktopWorkspace::noteNewRecentDocument(const fs::path& file)
{
    assertMainThread();
    if (!addRecent(recentFile(), file))
        logger().error("recent files: could not write " + recentFile().string());
}

void DesktopWorkspace::activateFileViewerSelecting(const fs::path& file)
{
    assertMainThread();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(file);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << QStringList{QString::fromLatin1(QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded())}
         << QString();
    // Asynchronous: activating the file manager may take a while.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [file](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        // An error reply includes the case where no file manager offers this interface on the bus.
        if (done->isError())
            openFolder(file);
    });
}

}  // namespace telvane::ui
