// Showing the prepared file: the file manager's D-Bus interface when one answers, else the
// folder opened with xdg-open.
#include "desktop/DesktopTestSupport.h"

#include "support/Diagnostics.h"
#include "ui/DesktopWorkspace.h"
#include "ui/WindowModel.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>

#include <cstdlib>
#include <fstream>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

// A file manager on the private bus that only remembers what it was asked to show.
class FakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

using Reveal = DesktopTest;

TEST_F(Reveal, TheFileManagerIsAskedToShowTheFileWithAnEncodedAddress)
{
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress()), "filemanager");
    FakeFileManager manager;
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));

    fs::path film = movie("Prepared #1 (Telvane).mp4");
    ui::DesktopWorkspace files;
    files.activateFileViewerSelecting(film);
    ASSERT_TRUE(waitFor([&] { return !manager.shown.isEmpty(); }));
    EXPECT_EQ(manager.shown, QStringList{"file://" + QString::fromStdString(dir.path().string()) +
                                         "/Prepared%20%231%20(Telvane).mp4"});
    bus.unregisterService("org.freedesktop.FileManager1");
    QDBusConnection::disconnectFromBus("filemanager");
}

TEST_F(Reveal, WithoutAFileManagerTheFolderIsOpenedAsIsTheLog)
{
    // A stand-in xdg-open that writes down what it was given.
    fs::path bin = dir / "bin";
    fs::path said = dir / "xdg-open.txt";
    fs::create_directories(bin);
    {
        std::ofstream opener(bin / "xdg-open");
        opener << "#!/bin/sh\necho \"$@\" > '" << said.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    std::string path = bin.string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);

    fs::path film = movie("Shelf/Film (Telvane).mp4");
    ui::DesktopWorkspace files;
    files.activateFileViewerSelecting(film);
    ASSERT_TRUE(waitFor([&] { return fs::exists(said) && fs::file_size(said) > 0; }));
    EXPECT_EQ(readFile(said), "file://" + film.parent_path().string() + "\n");

    // "Show Log File" goes the same way.
    fs::remove(said);
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);
    window->model()->showLogFile();
    ASSERT_TRUE(waitFor([&] { return fs::exists(said) && fs::file_size(said) > 0; }));
    EXPECT_EQ(readFile(said), "file://" + Diagnostics::defaultFile().string() + "\n");
}

}  // namespace
}  // namespace telvane::test

#include "RevealTest.moc"
