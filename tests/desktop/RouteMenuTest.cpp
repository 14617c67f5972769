// The AirPlay button of a real window as its route picker: the Session's ask for an Apple TV
// opens the window's route menu at the button, and choosing an entry routes the window.
#include "desktop/DesktopTestSupport.h"

#include "common/PairingDouble.h"

#include "platform/OutputContext.h"
#include "routing/AirPlayDevice.h"
#include "airplay/discovery/Receivers.h"
#include "airplay/pairing/CredentialStore.h"
#include "routing/AirPlay.h"
#include "ui/RoutePicker.h"
#include "ui/WindowModel.h"
#include "ui/WindowRoutes.h"
#include "ui/movie/MovieScreenModel.h"

#include <QQuickItem>
#include <QTest>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;
using test::PairingDouble;

QObject* routeMenu(app::MovieWindow* window)
{
    return window->window()->findChild<QObject*>(QStringLiteral("routeMenu"));
}

bool menuOpen(app::MovieWindow* window)
{
    QObject* menu = routeMenu(window);
    return menu && menu->property("opened").toBool();
}

bool menuClosed(app::MovieWindow* window)
{
    QObject* menu = routeMenu(window);
    return menu && !menu->property("visible").toBool();
}

QQuickItem* row(app::MovieWindow* window, const std::string& name)
{
    QQuickItem* found = visualChild(window->window()->contentItem(), QString::fromStdString("route:" + name));
    return found && found->isVisible() ? found : nullptr;
}

void click(app::MovieWindow* window, QQuickItem* target)
{
    ASSERT_TRUE(target);
    QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void type(app::MovieWindow* window, const char* text)
{
    for (const char* c = text; *c; ++c)
        QTest::keyClick(window->window(), *c);
}

std::shared_ptr<OutputContext> contextOf(app::MovieWindow* window)
{
    return std::dynamic_pointer_cast<OutputContext>(window->session()->airplay->context);
}

// A receiver on loopback whose port nobody listens on: nothing is sent to it while preparing.
airplay::DiscoveredReceiver receiver(const std::string& name, const std::string& id, bool password)
{
    airplay::DiscoveredReceiver made;
    made.name = name;
    made.id = id;
    made.endpoint = {"127.0.0.1", 9};
    made.takesVideo = true;
    made.needsPassword = password;
    return made;
}

class RouteMenus : public DesktopTest {
protected:
    // A window preparing a movie, with an output context to route.
    app::MovieWindow* preparingWindow()
    {
        script.outcome = PrepareScript::Outcome::hang;
        script.outputContext = true;
        app::MovieWindow* window = openWindow(movie("Harbour.Lights.2004.mkv"));
        if (!window)
            return nullptr;
        EXPECT_TRUE(waitFor([&] { return window->model()->movie()->mode() == "preparing"; }));
        return window;
    }
};

TEST_F(RouteMenus, AskingForAnAppleTVOpensTheWindowsMenuAtTheAirPlayButton)
{
    app::MovieWindow* window = preparingWindow();
    ASSERT_TRUE(window);
    QQuickItem* button = item(window, "airPlayButton");
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isEnabled());

    // The button is the bound picker and the anchor.
    ui::RoutePicker* picker = window->model()->picker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->contextID(), contextOf(window)->id());
    EXPECT_TRUE(picker->prioritizesVideoDevices());
    EXPECT_EQ(window->session()->airplay->pickerAnchor.lock().get(), picker);
    EXPECT_EQ(Runtime::call(*picker, "bounds"), RuntimeValue(Rect{0, 0, button->width(), button->height()}));

    window->session()->askForAppleTV();
    ASSERT_TRUE(waitFor([&] { return menuOpen(window); }));
    QQuickItem* here = nullptr;
    ASSERT_TRUE(waitFor([&] { return (here = row(window, "This Computer")) != nullptr; }));
    EXPECT_FALSE(here->property("on").toBool()) << "nothing is chosen yet";
    // Opened above the button, beside it.
    QPointF buttonTop = button->mapToScene(QPointF(0, 0));
    QPointF rowAt = here->mapToScene(QPointF(0, 0));
    EXPECT_LT(rowAt.y(), buttonTop.y());
    EXPECT_LT(std::abs(rowAt.x() - buttonTop.x()), 40);

    // Receivers that appear while the menu is open are listed at once.
    window->model()->routes()->menu().addManual(receiver("Living Room", "AA:BB:CC:00:00:01", false));
    QQuickItem* living = nullptr;
    ASSERT_TRUE(waitFor([&] { return (living = row(window, "Living Room")) != nullptr; }));
    saveScreen(window, "window-movie-route-menu");

    // Choosing the receiver routes the window's own context, and the screen says so.
    click(window, living);
    ASSERT_TRUE(waitFor([&] { return contextOf(window)->device() != nullptr; }));
    EXPECT_EQ(contextOf(window)->device()->name(), "Living Room");
    EXPECT_TRUE(waitFor([&] { return window->model()->movie()->airPlayRouted(); }));
    EXPECT_EQ(window->model()->movie()->airPlayHelp(), "Playing on Living Room");

    // The button opens the menu too, now with the receiver checked; "This Computer" routes back.
    ASSERT_TRUE(waitFor([&] { return menuClosed(window); }));
    click(window, button);
    ASSERT_TRUE(waitFor([&] { return menuOpen(window); }));
    ASSERT_TRUE(waitFor([&] { return (living = row(window, "Living Room")) && living->property("on").toBool(); }));
    click(window, row(window, "This Computer"));
    ASSERT_TRUE(waitFor([&] { return contextOf(window)->device() == nullptr; }));
    EXPECT_TRUE(waitFor([&] { return !window->model()->movie()->airPlayRouted(); }));
    // Now it is the choice, and checked.
    EXPECT_TRUE(window->session()->playsHere.get());
    EXPECT_EQ(window->model()->movie()->airPlayHelp(), "Playing on this computer");
    ASSERT_TRUE(waitFor([&] { return menuClosed(window); }));
    click(window, button);
    ASSERT_TRUE(waitFor([&] { return (here = row(window, "This Computer")) && here->property("on").toBool(); }));
}

TEST_F(RouteMenus, APasswordTypedInTheDialogIsWhatTheReceiverIsAnsweredWithOnce)
{
    app::MovieWindow* window = preparingWindow();
    ASSERT_TRUE(window);
    window->model()->routes()->menu().addManual(receiver("Study", "AA:BB:CC:00:00:02", true));
    window->session()->askForAppleTV();
    QQuickItem* study = nullptr;
    ASSERT_TRUE(waitFor([&] { return (study = row(window, "Study")) != nullptr; }));
    click(window, study);

    QObject* dialog = window->window()->findChild<QObject*>(QStringLiteral("passwordPrompt"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitFor([&] { return dialog->property("opened").toBool(); }));
    type(window, "hunter2");
    QTest::keyClick(window->window(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return contextOf(window)->device() != nullptr; }));
    EXPECT_EQ(contextOf(window)->device()->name(), "Study");

    // The receiver's first ask takes the typed password without a dialog; after a refusal the
    // dialog asks again, and what is typed there is the answer.
    auto device = std::dynamic_pointer_cast<airplay::AirPlayDevice>(contextOf(window)->device());
    ASSERT_TRUE(device);
    std::vector<std::optional<std::string>> answers;
    auto record = [&](std::optional<std::string> answer) { answers.push_back(std::move(answer)); };
    airplay::PasswordPrompt::Request request{"Study", "AA:BB:CC:00:00:02", false};
    window->model()->routes()->prompt().ask(request, record);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], "hunter2");
    EXPECT_FALSE(dialog->property("opened").toBool());

    request.refused = true;
    window->model()->routes()->prompt().ask(request, record);
    ASSERT_TRUE(waitFor([&] { return dialog->property("opened").toBool(); }));
    saveScreen(window, "window-movie-password");
    type(window, "correct horse");
    QTest::keyClick(window->window(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1], "correct horse");

    // Cancelling answers with none.
    window->model()->routes()->prompt().ask(request, record);
    ASSERT_TRUE(waitFor([&] { return dialog->property("opened").toBool(); }));
    QTest::keyClick(window->window(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers[2], std::nullopt);
}

// A TV that needs pairing, chosen in the window: the window asks for the code the TV shows,
// asks again (the TV shows a new one) after a wrong code, pairs and routes there.
TEST_F(RouteMenus, ChoosingATVThatNeedsPairingAsksForItsCodeAndRoutesOncePaired)
{
    PairingDouble tv({.pin = "0427"});
    app::MovieWindow* window = preparingWindow();
    ASSERT_TRUE(window);
    window->model()->routes()->menu().addManual(tv.asReceiver());
    window->model()->movie()->openRouteMenu();
    ASSERT_TRUE(waitFor([&] { return menuOpen(window) && row(window, "Living Room"); }));
    saveScreen(window, "window-route-menu-needs-pairing");
    click(window, row(window, "Living Room"));

    QObject* prompt = window->window()->findChild<QObject*>(QStringLiteral("pinPrompt"));
    ASSERT_TRUE(prompt);
    ASSERT_TRUE(waitFor([&] { return prompt->property("opened").toBool(); }));
    EXPECT_EQ(contextOf(window)->device(), nullptr) << "not routed before the pairing worked";
    saveScreen(window, "window-pairing-code");
    type(window, "1111");
    QTest::keyClick(window->window(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return prompt->property("opened").toBool() && !prompt->property("problem").toString().isEmpty(); }));
    EXPECT_EQ(prompt->property("problem").toString(), "The PIN was not accepted. Check the code on the TV and try again.");
    saveScreen(window, "window-pairing-code-again");
    type(window, "0427");
    click(window, item(window, "pinPair"));
    ASSERT_TRUE(waitFor([&] { return contextOf(window)->device() != nullptr; }));
    EXPECT_EQ(tv.seen().pinStarts, 2) << "the TV showed a fresh code for the second try";
    EXPECT_EQ(tv.seen().pairings, 1);
}

// A TV that refuses to pair says why in words; nothing is routed.
TEST_F(RouteMenus, ATVThatRefusesToPairSaysWhyInTheWindow)
{
    PairingDouble tv({.setupError = 7});  // busy: pairing with another device
    app::MovieWindow* window = preparingWindow();
    ASSERT_TRUE(window);
    window->model()->routes()->menu().addManual(tv.asReceiver());
    window->model()->movie()->openRouteMenu();
    ASSERT_TRUE(waitFor([&] { return menuOpen(window) && row(window, "Living Room"); }));
    click(window, row(window, "Living Room"));
    QObject* prompt = window->window()->findChild<QObject*>(QStringLiteral("pinPrompt"));
    ASSERT_TRUE(prompt);
    // The TV says so when the code comes.
    ASSERT_TRUE(waitFor([&] { return prompt->property("opened").toBool(); }));
    type(window, "0427");
    QTest::keyClick(window->window(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return prompt->property("opened").toBool() && !prompt->property("failure").toString().isEmpty(); }));
    EXPECT_FALSE(prompt->property("failure").toString().contains("error", Qt::CaseInsensitive))
        << prompt->property("failure").toString().toStdString();
    saveScreen(window, "window-pairing-refused");
    EXPECT_EQ(contextOf(window)->device(), nullptr);
}

TEST_F(RouteMenus, APairedReceiverChosenBeforeItsLookupAnsweredIsRoutedOverItsPairing)
{
    app::MovieWindow* window = preparingWindow();
    ASSERT_TRUE(window);
    airplay::DiscoveredReceiver tv = receiver("Den", "AA:BB:CC:00:00:05", false);
    tv.needsPairing = true;
    // A pairing made earlier by `telvane pair` over ssh: in the file, which the window reads too.
    pairing::Credentials stored;
    stored.method = pairing::PairingMethod::hap;
    stored.deviceId = tv.id;
    stored.seed = pairing::Crypto::random(32);
    stored.receiverPublicKey = pairing::Crypto::random(32);
    stored.receiverPairingId = "DEN-TV";
    stored.pairingId = "8F4C8E5B-0000-4000-8000-000000000005";
    pairing::CredentialStore::file()->save(stored);

    // Chosen in the same turn of the loop as it appeared: the lookup has not answered yet.
    auto& routes = *window->model()->routes();
    routes.menu().addManual(tv);
    std::size_t index = 0;
    for (std::size_t i = 0; i < routes.routes().size(); ++i)
        if (routes.routes()[i].name == "Den")
            index = i;
    ASSERT_NE(index, 0u);
    EXPECT_TRUE(routes.routes()[index].enabled) << "not greyed as needing pairing while it is looked up";
    routes.choose(index, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return contextOf(window)->device() != nullptr; }));
    EXPECT_EQ(contextOf(window)->device()->name(), "Den");
    pairing::CredentialStore::file()->remove(tv.id);
}

}  // namespace
}  // namespace telvane::test
