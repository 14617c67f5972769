// A window whose QML cannot load: no crash, and the reason names the file that failed.
#include "desktop/DesktopTestSupport.h"

#include <QQmlEngine>

#include <gmock/gmock.h>

namespace telvane::test {
namespace {

using WindowError = DesktopTest;

TEST_F(WindowError, AComponentInErrorIsNotCreatedAndSaysWhichFileFailed)
{
    // With no QML modules to import from, the movie window's imports fail.
    shell().engine().setImportPathList({QString::fromStdString((dir.path() / "no-modules").string())});
    shell().engine().clearComponentCache();

    EXPECT_EQ(shell().openWindow(std::nullopt), nullptr);
    EXPECT_TRUE(shell().windows().empty());
    // "qrc:/telvane/qml/MovieWindow.qml:112:5: Connections is not a type"
    EXPECT_THAT(shell().lastError(), ::testing::MatchesRegex(".*MovieWindow\\.qml:[0-9]+:[0-9]+: .+"));
}

}  // namespace
}  // namespace telvane::test
