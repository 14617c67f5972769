// The Help menu's "Check for Updates…" item in a real window: absent in a development build,
// and with a checker, a check whose result opens in a small dialog.
#include "desktop/DesktopTestSupport.h"

#include "support/LoopbackHttpServer.h"

#include <QQuickItem>
#include <QTest>

namespace telvane::test {
namespace {

// The first visible item whose "text" is `text` (menu bar entries, menu items, buttons).
QQuickItem* withText(app::MovieWindow* window, const QString& text)
{
    for (QQuickItem* found : window->window()->findChildren<QQuickItem*>())
        if (found->property("text").toString() == text && found->isVisible())
            return found;
    return nullptr;
}

void click(app::MovieWindow* window, QQuickItem* target)
{
    ASSERT_TRUE(target);
    QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

class Updates : public DesktopTest {
protected:
    std::shared_ptr<Updater> checker(const std::string& version, const std::string& feed)
    {
        Updater::Configuration configuration;
        configuration.version = version;
        configuration.feed = feed;
        configuration.defaults = script.store.get();
        configuration.networkReachable = [] { return true; };
        return Updater::make(std::move(configuration));
    }

    LoopbackHttpServer server{{{"/feed.json", {200, {},
        R"({"version": "2.0", "date": "2027-03-01", "notes": "Two TVs at once.\n<b>Not bold</b>", )"
        R"("url": "https://telvane.example/releases"})"}}}};
};

TEST_F(Updates, ADevelopmentBuildHasNoItem)
{
    updater = checker("0.0.0", server.url("/feed.json"));
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);
    click(window, withText(window, "&Help"));
    ASSERT_TRUE(waitFor([&] { return withText(window, "Show Log File") != nullptr; }));
    EXPECT_EQ(withText(window, "Check for Updates…"), nullptr);
}

TEST_F(Updates, TheItemChecksAndTheDialogShowsTheReleaseWithItsPage)
{
    updater = checker("1.4", server.url("/feed.json"));
    ASSERT_TRUE(updater->hasController());
    // The automatic check looks at the feed too; both go to loopback.
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);
    QObject* item = window->window()->findChild<QObject*>(QStringLiteral("checkForUpdatesItem"));
    ASSERT_TRUE(item);
    // Enabled once no check is running (the automatic one may run first).
    ASSERT_TRUE(waitFor([&] { return item->property("enabled").toBool(); }));

    click(window, withText(window, "&Help"));
    QQuickItem* entry = nullptr;
    ASSERT_TRUE(waitFor([&] { return (entry = withText(window, "Check for Updates…")) != nullptr; }));
    // The update item comes first, before the log file.
    QQuickItem* log = withText(window, "Show Log File");
    ASSERT_TRUE(log);
    EXPECT_TRUE(waitFor([&] { return entry->mapToScene({0, 0}).y() < log->mapToScene({0, 0}).y(); }));
    click(window, entry);

    // The dialog is built when it is first opened.
    QObject* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] { return (dialog = window->window()->findChild<QObject*>(QStringLiteral("updateDialog"))) != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString(), "Telvane 2.0 is available");
    QQuickItem* message = DesktopTest::item(window, "updateMessage");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->property("text").toString().contains("You have 1.4."));
    QQuickItem* notes = DesktopTest::item(window, "updateNotes");
    ASSERT_TRUE(notes);
    // Shown as the feed wrote them, markup and all.
    EXPECT_EQ(notes->property("text").toString(), "Two TVs at once.\n<b>Not bold</b>");
    QQuickItem* link = DesktopTest::item(window, "updateLink");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isVisible());
    saveScreen(window, "window-update-available");
    click(window, DesktopTest::item(window, "updateClose"));
    EXPECT_TRUE(waitFor([&] { return !dialog->property("visible").toBool(); }));
}

// The daily check's find is announced in the window once: Details opens the dialog, and the
// same version is not announced again, in this window or in a later process.
TEST_F(Updates, ANewerReleaseFoundByTheDailyCheckIsAnnouncedOnce)
{
    updater = checker("1.4", server.url("/feed.json"));
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);
    QQuickItem* banner = item(window, "updateBanner");
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(waitFor([&] { return banner->isVisible(); }));
    EXPECT_EQ(item(window, "updateBannerText")->property("text").toString(), "Telvane 2.0 is available");
    saveScreen(window, "update-announced");

    click(window, item(window, "updateBannerDetails"));
    // The dialog is built when it is first opened.
    QObject* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] { return (dialog = window->window()->findChild<QObject*>(QStringLiteral("updateDialog"))) != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString(), "Telvane 2.0 is available");
    EXPECT_FALSE(banner->isVisible());

    // A later process (same store, a day on) finds the same release and says nothing.
    script.store->removeObject(Updater::lastCheckKey);
    auto later = checker("1.4", server.url("/feed.json"));
    ASSERT_TRUE(waitFor([&] { return server.requests() >= 2 && later->canCheckForUpdates.get(); }));
    EXPECT_FALSE(later->announcedRelease.get());
}

}  // namespace
}  // namespace telvane::test
