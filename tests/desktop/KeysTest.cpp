// The menu keys pressed on a window: each reaches the window's Session (or its playback
// commands) only while its item is enabled.
#include "desktop/DesktopTestSupport.h"

#include "session/Session.h"
#include "ui/WindowModel.h"

#include <QQuickItem>
#include <QTest>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

using Keys = DesktopTest;

TEST_F(Keys, PlaybackKeysAskTheCommandsAndSkipFromTheCurrentPosition)
{
    recordPlayback = true;
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);
    QQuickWindow* quick = window->window();

    QTest::keyClick(quick, Qt::Key_Space);
    EXPECT_EQ(playback->playActions, 1);
    QTest::keyClick(quick, Qt::Key_Left);
    QTest::keyClick(quick, Qt::Key_Right);
    QTest::keyClick(quick, Qt::Key_Left, Qt::ShiftModifier);
    // Twice quickly: the second starts from the first one's target.
    QTest::keyClick(quick, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(quick, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(playback->seeks, (std::vector<double>{90, 100, 40, 100, 160}));
}

TEST_F(Keys, DisabledItemsIgnoreTheirKeys)
{
    recordPlayback = true;
    playback->canPlay = false;
    playback->canControl = false;
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);
    QQuickWindow* quick = window->window();
    QTest::keyClick(quick, Qt::Key_Space);
    QTest::keyClick(quick, Qt::Key_Left);
    QTest::keyClick(quick, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(playback->playActions, 0);
    EXPECT_TRUE(playback->seeks.empty());

    // Nothing to cancel or show on the start screen.
    QTest::keyClick(quick, Qt::Key_Period, Qt::ControlModifier);
    QTest::keyClick(quick, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window->model()->screen(), "start");
    EXPECT_TRUE(workspace->revealed.empty());
}

TEST_F(Keys, CancelAndRevealActOnTheWindowsSession)
{
    script.outcome = PrepareScript::Outcome::hang;
    fs::path film = movie("Film.mkv");
    app::MovieWindow* window = openWindow(film);
    ASSERT_TRUE(window);
    QQuickWindow* quick = window->window();
    ASSERT_TRUE(waitFor([&] { return window->model()->cancelEnabled(); }));

    // While preparing there is no prepared file to show.
    QTest::keyClick(quick, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(workspace->revealed.empty());
    QTest::keyClick(quick, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_TRUE(window->session()->isIdle());

    script.outcome = PrepareScript::Outcome::ready;
    window->session()->open(film, false);
    ASSERT_TRUE(waitFor([&] { return window->model()->revealEnabled(); }));
    QTest::keyClick(quick, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(workspace->revealed.size(), 1u);
    EXPECT_EQ(workspace->revealed.front(), window->session()->playback()->file);
    EXPECT_NE(workspace->revealed.front(), film);
}

TEST_F(Keys, WindowKeysOpenAndCloseWindowsAndTheDialog)
{
    app::MovieWindow* first = openWindow();
    ASSERT_TRUE(first);
    QTest::keyClick(first->window(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(shell().windows().size(), 2u);
    app::MovieWindow* second = shell().windows().back();
    EXPECT_NE(second->session(), first->session());
    EXPECT_EQ(second->model()->screen(), "start");
    ASSERT_TRUE(QTest::qWaitForWindowActive(second->window()));
    // The focused window's Session is what acts from outside a window.
    EXPECT_TRUE(waitFor([&] { return shell().delegate().focusedSession() == second->session(); }));

    QPointer<app::MovieWindow> closing = second;
    std::weak_ptr<Session> closingSession = second->session();
    QTest::keyClick(second->window(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return closing.isNull(); }));
    // The window's Session goes with it.
    EXPECT_TRUE(closingSession.expired());
    EXPECT_EQ(shell().windows().size(), 1u);

    first->window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(first->window()));
    QTest::keyClick(first->window(), Qt::Key_O, Qt::ControlModifier);
    QObject* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        dialog = first->window()->findChild<QObject*>("movieDialog");
        return dialog && dialog->property("visible").toBool();
    }));
    saveScreen(first, "open-dialog");
    QMetaObject::invokeMethod(dialog, "reject");
    EXPECT_TRUE(waitFor([&] { return !dialog->property("visible").toBool(); }));
    // Cancelling the dialog leaves the window as it was.
    EXPECT_EQ(first->model()->screen(), "start");

    // "Open Folder…" has a dialog of its own: one dialog cannot pick both.
    first->model()->chooseFolder();
    QObject* folders = first->window()->findChild<QObject*>("folderDialog");
    ASSERT_TRUE(folders);
    EXPECT_TRUE(waitFor([&] { return folders->property("visible").toBool(); }));
    EXPECT_FALSE(dialog->property("visible").toBool());
    QMetaObject::invokeMethod(folders, "reject");
}

}  // namespace
}  // namespace telvane::test
