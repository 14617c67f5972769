// The menu bar under real clicks and keys: every menu fits its items' texts and keys, and
// Escape leaves the bar as it was, so the next click opens the next menu.
#include "desktop/DesktopTestSupport.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace telvane::test {
namespace {

using Menus = DesktopTest;

QQuickItem* barItem(QQuickItem* bar, int index)
{
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
    return item;
}

void click(QQuickWindow* window, QQuickItem* item)
{
    QPointF center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, center.toPoint());
}

bool opened(QObject* menu) { return menu->property("opened").toBool(); }

// The menu's items, as the popup shows them.
std::vector<QQuickItem*> entries(QObject* menu)
{
    std::vector<QQuickItem*> items;
    int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        if (item)
            items.push_back(item);
    }
    return items;
}

TEST_F(Menus, EveryMenuFitsItsTextsAndKeysAndEscapeLeavesTheBarAsItWas)
{
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);
    QQuickWindow* quick = window->window();
    QQuickItem* bar = item(window, "menuBar");
    ASSERT_NE(bar, nullptr);
    const char* menus[] = {"fileMenu", "playbackMenu", "helpMenu"};

    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(menus[index]);
        QObject* menu = quick->findChild<QObject*>(menus[index]);
        ASSERT_NE(menu, nullptr);
        click(quick, barItem(bar, index));
        ASSERT_TRUE(waitFor([&] { return opened(menu); }, 5000));
        saveScreen(window, std::string("menu-") + menus[index]);

        for (QQuickItem* entry : entries(menu)) {
            QString text = entry->property("text").toString();
            QString keys = entry->property("keys").toString();
            if (text.isEmpty())
                continue;  // a separator
            SCOPED_TRACE(text.toStdString());
            // The label ends before the keys begin, and the keys end inside the item.
            auto* label = entry->property("contentItem").value<QQuickItem*>();
            ASSERT_NE(label, nullptr);
            double labelEnd = label->x() + label->property("implicitWidth").toDouble();
            EXPECT_LE(labelEnd, entry->width());
            for (QQuickItem* child : entry->childItems()) {
                if (keys.isEmpty() || child->property("text").toString() != keys)
                    continue;
                EXPECT_LT(labelEnd + 8, child->x());
                EXPECT_LE(child->x() + child->width(), entry->width());
            }
        }

        // Escape closes the menu; the next click on the bar opens the next menu at once.
        QTest::keyClick(quick, Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !opened(menu); }, 5000));
        QTest::qWait(100);
        EXPECT_FALSE(barItem(bar, index)->property("highlighted").toBool());
    }
}

TEST_F(Menus, WhileAMenuIsOpenThePointerMovesToTheNextOne)
{
    app::MovieWindow* window = openWindow();
    ASSERT_TRUE(window);
    QQuickWindow* quick = window->window();
    QQuickItem* bar = item(window, "menuBar");
    ASSERT_NE(bar, nullptr);
    QObject* file = quick->findChild<QObject*>("fileMenu");
    QObject* playbackMenu = quick->findChild<QObject*>("playbackMenu");
    click(quick, barItem(bar, 0));
    ASSERT_TRUE(waitFor([&] { return opened(file); }, 5000));
    QQuickItem* next = barItem(bar, 1);
    QTest::mouseMove(quick, next->mapToScene(QPointF(next->width() / 2, next->height() / 2)).toPoint());
    EXPECT_TRUE(waitFor([&] { return opened(playbackMenu) && !opened(file); }, 5000));
    QTest::keyClick(quick, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !opened(playbackMenu); }, 5000));
}

}  // namespace
}  // namespace telvane::test
