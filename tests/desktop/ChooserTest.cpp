// The open dialogs: the desktop portal's file chooser where one answers on the bus, with named
// filters and the folder last used, else the window's own dialog starting there.
#include "desktop/DesktopTestSupport.h"

#include "ui/WindowModel.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QQuickItem>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <utility>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

using Rules = QList<std::pair<uint, QString>>;
using Filters = QList<std::pair<QString, Rules>>;

// a(sa(us)) as it arrives in an a{sv}.
Filters readFilters(const QVariant& value)
{
    Filters out;
    const auto arg = value.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString name;
        Rules rules;
        arg.beginStructure();
        arg >> name;
        arg.beginArray();
        while (!arg.atEnd()) {
            uint type = 0;
            QString pattern;
            arg.beginStructure();
            arg >> type >> pattern;
            arg.endStructure();
            rules.append({type, pattern});
        }
        arg.endArray();
        arg.endStructure();
        out.append({name, rules});
    }
    arg.endArray();
    return out;
}

// A desktop portal on the private bus: it writes down each OpenFile call and answers through
// the Request object the way the real one does, with `answer` (a file URI) or, without one, a cancel.
class StandInPortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    explicit StandInPortal(QDBusConnection bus) : bus_(std::move(bus)) {}
    struct Call {
        QString title;
        QVariantMap options;
    };
    QList<Call> calls;
    QString answer;
    int answered = 0;
    bool silent = false;  // set: the dialog never answers
    uint failWith = 0;  // set: the dialog ends with this code (2: it could not be shown)

public slots:
    QDBusObjectPath OpenFile(const QString&, const QString& title, const QVariantMap& options)
    {
        calls.append({title, options});
        QString sender = message().service().mid(1).replace('.', '_');
        QString path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + options.value("handle_token").toString();
        if (silent)
            return QDBusObjectPath(path);
        QTimer::singleShot(10, this, [this, path, uri = answer, code = failWith] {
            QDBusMessage response =
                QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
            QVariantMap results;
            if (!uri.isEmpty())
                results.insert("uris", QStringList{uri});
            response << (code ? code : uint(uri.isEmpty() ? 1 : 0)) << results;
            bus_.send(response);
            ++answered;
        });
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection bus_;
};

using Chooser = DesktopTest;

TEST_F(Chooser, ThePortalsChooserGetsNamedFiltersAndTheLastFolderAndItsFileOpens)
{
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress()), "portal");
    StandInPortal portal(bus);
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));

    fs::path film = movie("Shelf #1/Film (2019).MKV");
    portal.answer = QString::fromLatin1(QUrl::fromLocalFile(QString::fromStdString(film.string())).toEncoded());
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);
    window->model()->chooseMovie();
    ASSERT_TRUE(waitFor([&] { return script.prepared.size() == 1; }));
    EXPECT_EQ(script.prepared.front(), film);

    ASSERT_EQ(portal.calls.size(), 1);
    const QVariantMap& options = portal.calls[0].options;
    EXPECT_EQ(portal.calls[0].title, "Choose a movie");
    EXPECT_FALSE(options.value("handle_token").toString().isEmpty());
    EXPECT_FALSE(options.contains("directory"));
    Filters filters = readFilters(options.value("filters"));
    ASSERT_EQ(filters.size(), 3);
    EXPECT_EQ(filters[0].first, "Movies");
    EXPECT_EQ(filters[1].first, "Subtitles");
    EXPECT_EQ(filters[2].first, "All files");
    // Globs of type 0 that match either letter case.
    EXPECT_TRUE(filters[0].second.contains(std::pair<uint, QString>{0, "*.[mM][kK][vV]"}));
    EXPECT_TRUE(filters[0].second.contains(std::pair<uint, QString>{0, "*.[mM][pP]4"}));
    EXPECT_TRUE(filters[1].second.contains(std::pair<uint, QString>{0, "*.[sS][rR][tT]"}));
    QByteArray first = options.value("current_folder").toByteArray();
    ASSERT_TRUE(first.endsWith('\0'));
    EXPECT_TRUE(fs::is_directory(first.chopped(1).toStdString()));

    // The next dialog, a folder one, starts where the movie was; cancelled, it opens nothing
    // and shows no dialog of the window's own.
    portal.answer.clear();
    window->model()->chooseFolder();
    ASSERT_TRUE(waitFor([&] { return portal.calls.size() == 2; }));
    const QVariantMap& again = portal.calls[1].options;
    EXPECT_EQ(again.value("current_folder").toByteArray(), QByteArray(film.parent_path().c_str()) + '\0');
    EXPECT_TRUE(again.value("directory").toBool());
    EXPECT_FALSE(again.contains("filters"));
    ASSERT_TRUE(waitFor([&] { return portal.answered == 2; }));
    QTest::qWait(200);
    EXPECT_EQ(script.prepared.size(), 1u);
    EXPECT_FALSE(window->window()->findChild<QObject*>("folderDialog"));

    // A dialog that never answers does not keep the next one from opening.
    portal.silent = true;
    window->model()->chooseMovie();
    ASSERT_TRUE(waitFor([&] { return portal.calls.size() == 3; }));
    portal.silent = false;
    fs::path other = movie("Other.mkv");
    portal.answer = QString::fromLatin1(QUrl::fromLocalFile(QString::fromStdString(other.string())).toEncoded());
    window->model()->chooseMovie();
    ASSERT_TRUE(waitFor([&] { return script.prepared.size() == 2; }));
    EXPECT_EQ(script.prepared.back(), other);

    // A portal whose dialog could not be shown: the window's own takes its place.
    portal.failWith = 2;
    window->model()->chooseMovie();
    EXPECT_TRUE(waitFor([&] {
        QObject* dialog = window->window()->findChild<QObject*>("movieDialog");
        return dialog && dialog->property("opened").toBool();
    }));
    EXPECT_EQ(portal.calls.size(), 5);

    bus.unregisterService("org.freedesktop.portal.Desktop");
    QDBusConnection::disconnectFromBus("portal");
}

TEST_F(Chooser, WithoutAPortalTheWindowsDialogShowsNamedFiltersAndStartsInTheLastFolder)
{
    fs::path film = movie("Films/Mixed Case.Mp4");
    movie("Films/UPPER.MKV");
    movie("Films/notes.txt");
    fs::create_directories(dir / "Films/Extras");
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);
    window->model()->chooseMovie();
    QObject* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        dialog = window->window()->findChild<QObject*>("movieDialog");
        return dialog && dialog->property("opened").toBool();
    }));
    EXPECT_EQ(dialog->property("nameFilters").toStringList().value(0).left(22), "Movies (*.mkv *.mp4 *.");
    // A path typed into the path field: a folder is entered.
    QObject* path = dialog->findChild<QObject*>("pathField");
    ASSERT_TRUE(path);
    path->setProperty("text", QString::fromStdString((dir / "Films").string()));
    QMetaObject::invokeMethod(dialog, "openTyped");
    QObject* entries = dialog->findChild<QObject*>("entries");
    ASSERT_TRUE(entries);
    // The folder first, then the movies in either letter case; the text file is filtered out.
    ASSERT_TRUE(waitFor([&] { return entries->property("count").toInt() == 3; }));
    saveScreen(window, "open-dialog-fallback");

    // A file name typed there opens it.
    path->setProperty("text", "Mixed Case.Mp4");
    QMetaObject::invokeMethod(dialog, "openTyped");
    ASSERT_TRUE(waitFor([&] { return script.prepared.size() == 1; }));
    EXPECT_EQ(script.prepared.front(), film);
    EXPECT_TRUE(waitFor([&] { return !dialog->property("visible").toBool(); }));

    // The next dialog starts there, in this window and in the next one (the store keeps it).
    window->model()->chooseFolder();
    QObject* folders = nullptr;
    ASSERT_TRUE(waitFor([&] {
        folders = window->window()->findChild<QObject*>("folderDialog");
        return folders && folders->property("opened").toBool();
    }));
    EXPECT_EQ(folders->findChild<QObject*>("pathField")->property("text").toString(),
        QString::fromStdString((dir / "Films").string()));
    saveScreen(window, "open-folder-fallback");
    QMetaObject::invokeMethod(folders, "reject");

    app::MovieWindow* next = openWindow();
    ASSERT_TRUE(next);
    next->model()->chooseMovie();
    QObject* nextDialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        nextDialog = next->window()->findChild<QObject*>("movieDialog");
        return nextDialog && nextDialog->property("opened").toBool();
    }));
    EXPECT_EQ(nextDialog->findChild<QObject*>("pathField")->property("text").toString(),
        QString::fromStdString((dir / "Films").string()));
}

}  // namespace
}  // namespace telvane::test

#include "ChooserTest.moc"
