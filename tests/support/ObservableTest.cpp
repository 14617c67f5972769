// Published values notify on change only, and subscriptions end cleanly in either order.
#include "support/Observable.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace telvane {
namespace {

TEST(Observable, NotifiesOnlyWhenTheValueChanges)
{
    Observable<std::optional<std::string>> name;
    int notified = 0;
    Subscription subscription = name.observe([&] { ++notified; });
    name = std::string("Living Room");
    name = std::string("Living Room");
    EXPECT_EQ(notified, 1);
    name = std::nullopt;
    EXPECT_EQ(notified, 2);
    subscription.reset();
    name = std::string("Bedroom");
    EXPECT_EQ(notified, 2);
}

TEST(Observable, SubscriptionMayOutliveTheValueAndObserversMayUnsubscribeWhileNotified)
{
    Subscription late;
    {
        Observable<int> value;
        Subscription first;
        int second = 0;
        first = value.observe([&] { first.reset(); });
        late = value.observe([&] { ++second; });
        value = 1;
        value = 2;
        EXPECT_EQ(second, 2);
    }
    late.reset();  // the value is gone; nothing happens
}

// A view that goes away in reaction to a change must not hear that change afterwards.
TEST(Observable, AnObserverRemovedDuringANotificationIsNotCalledAfterwards)
{
    struct View {
        int heard = 0;
        Subscription subscription;
    };
    Observable<int> value;
    auto view = std::make_unique<View>();
    int added = 0;
    Subscription late;
    Subscription first = value.observe([&] {
        if (!view)
            return;
        view.reset();  // destroys the second observer's subscription
        late = value.observe([&] { ++added; });
    });
    view->subscription = value.observe([raw = view.get()] { ++raw->heard; });
    value = 1;
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(added, 0);  // added during the change: told from the next one on
    value = 2;
    EXPECT_EQ(added, 1);
}

}  // namespace
}  // namespace telvane
