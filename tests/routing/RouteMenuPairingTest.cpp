// The route menu and a receiver that wants pairing, against the stage-2 double: "needs pairing"
// until a pairing is stored, then "paired"; choosing it asks for the PIN, asks again with a
// fresh PIN after a wrong one, and routes once paired; the receiver's refusals reach the
// prompt as their texts; a receiver that can never be paired stays greyed.
#include "routing/RouteMenu.h"
#include "airplay/pairing/Pairing.h"
#include "common/PairingDouble.h"

#include "common/ReceiverDouble.h"

#include "common/TestSupport.h"
#include "support/Threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace telvane::airplay {
namespace {

using test::PairingDouble;
using pairing::PairingState;

// Answers with the PINs it is given, in order; cancels when it has none left.
class ScriptedPrompt : public pairing::PairingPrompt {
public:
    std::deque<std::string> pins;
    std::vector<Request> asked;
    std::vector<std::string> failures;
    void askPin(const Request& request, std::function<void(std::optional<std::string>)> answer) override
    {
        asked.push_back(request);
        if (pins.empty())
            return answer(std::nullopt);
        std::string pin = pins.front();
        pins.pop_front();
        answer(pin);
    }
    void failed(const std::string& deviceName, const std::string& message) override
    {
        failures.push_back(deviceName + ": " + message);
    }
};

class RouteMenuPairingTest : public test::MainThreadTest {
protected:
    std::unique_ptr<RouteMenu> menuWith(const DiscoveredReceiver& receiver)
    {
        AirPlayDevice::Environment environment;
        environment.openPairings = [path = folder / "pairings.json"] { return pairing::CredentialStore::file(path); };
        environment.pairingPrompt = prompt;
        environment.timing.serveAfterEnd = 0;
        auto menu = std::make_unique<RouteMenu>(nullptr, context, environment);
        menu->addManual(receiver);
        return menu;
    }

    test::TempDir folder;
    std::shared_ptr<OutputContext> context = OutputContext::make();
    std::shared_ptr<ScriptedPrompt> prompt = std::make_shared<ScriptedPrompt>();
};

TEST_F(RouteMenuPairingTest, NeedsPairingThenAWrongPinThenPairedAndRouted)
{
    PairingDouble tv({.pin = "0427"});
    auto menu = menuWith(tv.asReceiver());
    ASSERT_EQ(menu->entries().size(), 2u);
    const auto& entry = menu->entries()[1];
    EXPECT_TRUE(entry.enabled) << "a receiver that can be paired is not greyed";
    EXPECT_EQ(entry.pairing, PairingState::needed);
    EXPECT_EQ(entry.note, "needs pairing");

    prompt->pins = {"1111", "0427"};
    ASSERT_TRUE(menu->choose(1));
    EXPECT_EQ(context->device(), nullptr) << "not routed before the pairing worked";
    ASSERT_TRUE(scheduler.runUntil([&] { return context->device() != nullptr || !prompt->failures.empty(); }));
    ASSERT_TRUE(prompt->failures.empty()) << prompt->failures.front();
    EXPECT_EQ(context->device(), menu->entries()[1].device);
    ASSERT_EQ(prompt->asked.size(), 2u);
    EXPECT_EQ(prompt->asked[0].deviceName, "Living Room");
    EXPECT_FALSE(prompt->asked[0].problem);
    EXPECT_EQ(prompt->asked[1].problem, "The PIN was not accepted. Check the code on the TV and try again.");
    EXPECT_EQ(tv.seen().pinStarts, 2) << "the TV shows a fresh PIN for the second try";
    EXPECT_EQ(tv.seen().pairings, 1);
    EXPECT_EQ(menu->entries()[1].pairing, PairingState::paired);
    EXPECT_FALSE(menu->entries()[1].note);
    EXPECT_FALSE(menu->entries()[1].pairingNow);

    // Another window's menu finds the stored pairing.
    auto other = menuWith(tv.asReceiver());
    ASSERT_TRUE(scheduler.runUntil([&] { return other->entries()[1].pairing == PairingState::paired; }));
    ASSERT_TRUE(other->choose(1));
    EXPECT_EQ(prompt->asked.size(), 2u) << "a paired receiver is routed at once";
}

TEST_F(RouteMenuPairingTest, AStoredPairingIsUsedWhenChosenBeforeItsLookupAnswers)
{
    PairingDouble tv({.pin = "0427"});
    pairing::PairingAttempt::start({"127.0.0.1", tv.port(), PairingDouble::deviceId, "Living Room"},
        pairing::PairingMethod::hap)->finish("0427", *pairing::CredentialStore::file(folder / "pairings.json"));

    // Chosen at once, as `telvane play` does and a quick click may: the choice waits for the lookup.
    auto menu = menuWith(tv.asReceiver());
    EXPECT_TRUE(menu->entries()[1].lookingUp);
    ASSERT_TRUE(menu->choose(1));
    EXPECT_TRUE(menu->choosing());
    ASSERT_TRUE(scheduler.runUntil([&] { return context->device() != nullptr || !menu->choosing(); }));
    EXPECT_EQ(context->device(), menu->entries()[1].device);
    EXPECT_TRUE(prompt->asked.empty()) << "no new pair-setup over the stored pairing";
    EXPECT_EQ(tv.seen().pinStarts, 1);
    EXPECT_EQ(menu->entries()[1].pairing, PairingState::paired);
    EXPECT_FALSE(menu->entries()[1].lookingUp);
    EXPECT_FALSE(menu->choosing());

    // A receiver that can pair but does not ask for it (its /server-info tells no flags) plays
    // over its stored pairing too.
    context->setDevice(nullptr);
    DiscoveredReceiver quiet = tv.asReceiver();
    quiet.needsPairing = false;
    quiet.flags = 0;
    quiet.features = 1 | std::uint64_t{1} << 27;
    auto other = menuWith(quiet);
    ASSERT_TRUE(other->choose(1));
    ASSERT_TRUE(scheduler.runUntil([&] { return context->device() != nullptr || !other->choosing(); }));
    ASSERT_EQ(context->device(), other->entries()[1].device);
    EXPECT_TRUE(other->entries()[1].device->receiver().needsPairing) << "it plays over the pairing";
    EXPECT_EQ(other->entries()[1].pairing, PairingState::paired);

    // Without a stored pairing the waiting choice pairs, as a choice made later would.
    PairingDouble fresh({.pin = "0427"});
    DiscoveredReceiver unpaired = fresh.asReceiver();
    unpaired.id = "AA:BB:CC:00:11:33";
    auto third = menuWith(unpaired);
    prompt->pins = {"0427"};
    ASSERT_TRUE(third->choose(1));
    ASSERT_TRUE(scheduler.runUntil([&] { return !third->choosing(); }));
    EXPECT_EQ(prompt->asked.size(), 1u);
    EXPECT_EQ(fresh.seen().pairings, 1);
    EXPECT_EQ(context->device(), third->entries()[1].device);
}

TEST_F(RouteMenuPairingTest, RefusalsReachThePromptAsTheirTexts)
{
    struct Case {
        int setupError;
        const char* text;
    };
    for (const auto& c : {Case{3, "The Apple TV asks to wait 30 seconds before the next try."},
             Case{4, "The Apple TV cannot pair with more devices. Remove a pairing in its settings and try again."},
             Case{7, "The Apple TV is pairing with another device. Try again in a moment."}}) {
        SCOPED_TRACE(c.setupError);
        prompt->failures.clear();
        PairingDouble tv({.setupError = c.setupError, .backOffSeconds = 30});
        auto menu = menuWith(tv.asReceiver());
        prompt->pins = {"0427"};
        ASSERT_TRUE(menu->choose(1));
        ASSERT_TRUE(scheduler.runUntil([&] { return !prompt->failures.empty(); }));
        EXPECT_EQ(prompt->failures[0], std::string("Living Room: ") + c.text);
        EXPECT_EQ(context->device(), nullptr);
        EXPECT_EQ(menu->entries()[1].pairing, PairingState::needed);
    }
}

TEST_F(RouteMenuPairingTest, CancellingLeavesTheRouteAloneAndAReceiverThatCannotPairIsGreyed)
{
    PairingDouble tv({});
    auto menu = menuWith(tv.asReceiver());
    ASSERT_TRUE(menu->choose(1));  // no PINs: the person cancels
    ASSERT_TRUE(scheduler.runUntil([&] { return !prompt->asked.empty() && !menu->entries()[1].pairingNow; }));
    EXPECT_EQ(context->device(), nullptr);
    EXPECT_TRUE(prompt->failures.empty());

    DiscoveredReceiver membersOnly = tv.asReceiver();
    membersOnly.needsPairing = false;
    membersOnly.unavailableReason = Receivers::pairingRefused;
    auto greyed = menuWith(membersOnly);
    EXPECT_FALSE(greyed->entries()[1].enabled);
    EXPECT_EQ(greyed->entries()[1].pairing, PairingState::none);
    EXPECT_FALSE(greyed->choose(1));
}

TEST_F(RouteMenuPairingTest, AReceiverThatAnswers403ToAPlainPlayPairsFromThenOn)
{
    // An Apple TV that announces no pairing flag, yet refuses /play without a verify.
    test::ReceiverDouble tv({.playStatus = 403});
    std::string error;
    auto receiver = probeReceiver(*parseEndpoint(tv.hostPort()), 5, error);
    ASSERT_TRUE(receiver) << error;
    auto menu = menuWith(*receiver);
    ASSERT_EQ(menu->entries()[1].pairing, PairingState::none);
    ASSERT_TRUE(menu->choose(1));
    std::optional<ExternalPlayback::End> ended;
    auto remote = context->device()->startPlayback(folder.write("movie.mp4", "not much of a movie"), 0);
    Subscription s = remote->observeEnd([&](const ExternalPlayback::End& end) { ended = end; });
    ASSERT_TRUE(scheduler.runUntil([&] { return ended.has_value(); }));
    EXPECT_EQ(ended->remedy, ExternalPlayback::End::Remedy::pair);
    ASSERT_TRUE(scheduler.runUntil([&] { return menu->entries()[1].pairing == PairingState::needed; }));
    EXPECT_EQ(menu->entries()[1].note, "needs pairing");
    remote.reset();
    EXPECT_TRUE(VideoSession::waitForWorkers(20));
}

// The menu's lookups may wait on a slow store (or a receiver): the menu goes at once, the
// lookup finishes on its own and its answer finds nobody.
TEST_F(RouteMenuPairingTest, AMenuGoesWithoutWaitingForItsLookups)
{
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false, entered = false, finished = false;
    };
    auto gate = std::make_shared<Gate>();
    AirPlayDevice::Environment environment;
    environment.openPairings = [gate, path = folder / "pairings.json"] {
        std::unique_lock guard(gate->lock);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait_for(guard, std::chrono::seconds(20), [&] { return gate->open; });
        gate->finished = true;
        return pairing::CredentialStore::file(path);
    };
    DiscoveredReceiver receiver;
    receiver.name = "Living Room";
    receiver.id = PairingDouble::deviceId;
    receiver.endpoint = {"127.0.0.1", 9};
    receiver.takesVideo = true;
    receiver.needsPairing = true;
    auto menu = std::make_unique<RouteMenu>(nullptr, context, environment);
    menu->addManual(receiver);
    {
        std::unique_lock guard(gate->lock);
        ASSERT_TRUE(gate->changed.wait_for(guard, std::chrono::seconds(20), [&] { return gate->entered; }));
    }
    menu.reset();
    {
        std::lock_guard guard(gate->lock);
        EXPECT_FALSE(gate->finished) << "the menu waited for its lookup";
        gate->open = true;
    }
    gate->changed.notify_all();
    EXPECT_TRUE(waitForPeerThreads(20));
    scheduler.runUntilIdle();  // the lookup's answer is dropped
}

TEST(TerminalPairingPrompt, APinFileIsReadOnce)
{
    // A file cannot change its mind after a wrong PIN: the second question is cancelled.
    test::TempDir dir;
    auto prompt = pairing::terminalPairingPrompt(dir.write("pin", "0427\n"));
    std::vector<std::optional<std::string>> answers;
    for (int i = 0; i < 2; ++i)
        prompt->askPin({"Living Room", std::nullopt}, [&](std::optional<std::string> pin) { answers.push_back(pin); });
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"0427", std::nullopt}));
    std::optional<std::string> missing = "x";
    pairing::terminalPairingPrompt(dir / "missing")->askPin({"TV", std::nullopt}, [&](auto pin) { missing = pin; });
    EXPECT_EQ(missing, std::nullopt);
}

}  // namespace
}  // namespace telvane::airplay
