// Route control on virtual time: the output context made by name, the 0.5-second poll, route
// identity, the route notices and the re-attach for all features, the route menu, picker
// binding, and every path that degrades through a missing method.
#include "common/FakePlayback.h"
#include "common/TestSupport.h"

#include "routing/AirPlay.h"

#include <gtest/gtest.h>

namespace telvane {
namespace {

using test::FakeDevice;
using test::ScriptedObject;

class AirPlayTest : public test::MainThreadTest {
protected:
    AirPlayTest()
    {
        airplay = AirPlay::create(OutputContext::makeClass());
        // The cast gives the tests the concrete context, through which they change the route as a
        // user would. The polling object learns of it only when the virtual clock advances.
        context = std::dynamic_pointer_cast<OutputContext>(airplay->context);
        airplay->onRouteChange = [this](std::optional<std::string> name) { changes.push_back(name); };
    }
    // Counts the route lines in the captured log. Call logger().flush() first, or lines still on
    // their way are missed.
    int routeNotices() const
    {
        int count = 0;
        for (const auto& line : log.lines())
            count += line.find("AirPlay route") != std::string::npos;
        return count;
    }

    test::LogCapture log;
    std::shared_ptr<AirPlay> airplay;
    std::shared_ptr<OutputContext> context;
    std::vector<std::optional<std::string>> changes;
};

TEST_F(AirPlayTest, ARouteToThisComputerAtCreationIsNoChange)
{
    ASSERT_TRUE(context);
    EXPECT_EQ(airplay->timer, 0.5);
    // Ten polls pass on virtual time, and none may take the initial state for a change.
    scheduler.advance(5);
    logger().flush();
    EXPECT_EQ(routeNotices(), 0);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(airplay->deviceName.get(), std::nullopt);
}

TEST_F(AirPlayTest, ChoosingADeviceAndThisComputerAgainIsNoticedWithinAPoll)
{
    context->setDevice(std::make_shared<FakeDevice>("Living Room", "AA:01"), 7);
    // The clock stops just short of the first poll, so the new device is not known yet. The next
    // 0.01 s completes the 0.5 s interval.
    scheduler.advance(0.49);
    EXPECT_EQ(airplay->deviceName.get(), std::nullopt);
    scheduler.advance(0.01);
    EXPECT_EQ(airplay->deviceName.get(), "Living Room");
    EXPECT_EQ(airplay->lastDeviceID, "AA:01");
    EXPECT_EQ(changes, (std::vector<std::optional<std::string>>{"Living Room"}));
    // Four more polls see the same device and must stay quiet.
    scheduler.advance(2);
    EXPECT_EQ(changes.size(), 1u) << "reported once";

    // A null device stands for this computer, which the handler hears as an empty name.
    context->setDevice(nullptr);
    scheduler.advance(0.5);
    EXPECT_EQ(airplay->deviceName.get(), std::nullopt);
    EXPECT_EQ(changes, (std::vector<std::optional<std::string>>{"Living Room", std::nullopt}));
    logger().flush();
    EXPECT_TRUE(log.contains("notice: AirPlay route → Living Room (features 7)"));
    EXPECT_TRUE(log.contains("notice: AirPlay route → this computer"));
}

TEST_F(AirPlayTest, ADeviceWithoutTheVideoFeatureIsReattachedForAll)
{
    // The cases turn on the bit of value 4: 3 and 0 lack it and are attached again with 7, while
    // 4, 5 and 7 have it and keep the features they came with, even when other bits are missing.
    const struct {
        std::int64_t features;
        bool reattached;
    } cases[] = {{3, true}, {0, true}, {7, false}, {5, false}, {4, false}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.features);
        log.clear();
        // Each case gets an identifier of its own. With a repeated one the poll would see the same
        // route and log nothing.
        context->setDevice(std::make_shared<FakeDevice>("TV", "id-" + std::to_string(index++)), c.features);
        scheduler.advance(0.5);
        logger().flush();
        EXPECT_TRUE(log.contains("notice: AirPlay route → TV (features " + std::to_string(c.features) + ")"));
        EXPECT_EQ(log.contains("notice: re-attached for all features → 7"), c.reattached);
        EXPECT_EQ(context->features(), c.reattached ? 7 : c.features);
    }
}

TEST_F(AirPlayTest, IdentityIsTheIdentifierElseTheName)
{
    auto kitchen = std::make_shared<FakeDevice>("Kitchen", std::nullopt);
    context->setDevice(kitchen);
    scheduler.advance(0.5);
    // Without an identifier the name takes its place as the identity that the next poll compares.
    EXPECT_EQ(airplay->lastDeviceID, "Kitchen");

    // Another device of the same name and no identifier is the same route.
    context->setDevice(std::make_shared<FakeDevice>("Kitchen", std::nullopt));
    scheduler.advance(1);
    EXPECT_EQ(changes.size(), 1u);

    // A name that changes under the same identifier is not a change either.
    context->setDevice(std::make_shared<FakeDevice>("Den", "D1"));
    scheduler.advance(0.5);
    context->setDevice(std::make_shared<FakeDevice>("Den (renamed)", "D1"));
    scheduler.advance(1);
    // One change for Kitchen and one for Den; the rename adds none.
    EXPECT_EQ(changes.size(), 2u);
    // The shown name is taken only when the identity changes, so it stays as it was at that
    // moment.
    EXPECT_EQ(airplay->deviceName.get(), "Den");
}

TEST_F(AirPlayTest, WithoutAnOutputContextItStaysInert)
{
    auto lacking = std::make_shared<ScriptedObject>("AVOutputContext");
    auto givingNone = std::make_shared<ScriptedObject>("AVOutputContext");
    // The method exists but answers with nothing, unlike the object above, which has no such
    // method at all.
    givingNone->record("outputContext");
    const struct {
        const char* name;
        std::shared_ptr<RuntimeObject> outputContextClass;
        // The additional line expected when the lookup of the method itself fails; the general
        // error is logged in all three cases.
        std::optional<std::string> missing;
    } cases[] = {
        {"no class", nullptr, std::nullopt},
        {"no outputContext method", lacking, "error: runtime: outputContext missing on AVOutputContext"},
        {"no context given", givingNone, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto inert = AirPlay::create(c.outputContextClass);
        auto anchor = std::make_shared<ScriptedObject>("RoutePickerView");
        // The anchor could open the menu, so its empty call list shows that presentPicker stops
        // for want of a context and not for want of a view.
        anchor->record("showRoutePickingControlsForOutputContext:relativeToRect:ofView:");
        inert->pickerAnchor = anchor;
        inert->presentPicker();
        inert->bind(anchor);
        scheduler.advance(2);
        logger().flush();
        EXPECT_EQ(inert->context, nullptr);
        EXPECT_EQ(inert->timer, std::nullopt);
        EXPECT_TRUE(anchor->calls.empty());
        EXPECT_TRUE(inert->pickers.empty());
        EXPECT_TRUE(log.contains("error: AVOutputContext unavailable; AirPlay video disabled"));
        if (c.missing) {
            EXPECT_TRUE(log.contains(*c.missing));
        }
        // Showing the menu, binding and 2 s of virtual time add no lines to those logged at
        // creation.
        EXPECT_EQ(log.lines().size(), c.missing ? 2u : 1u) << "and silence afterwards";
    }
}

TEST_F(AirPlayTest, MissingContextMethodsDegradeAndAreLoggedAtEachUse)
{
    // A context that can only be asked for its device, routed to a TV with features 3.
    auto device = std::make_shared<FakeDevice>("TV", "T1");
    auto contextClass = std::make_shared<ScriptedObject>("AVOutputContext");
    auto partial = std::make_shared<ScriptedObject>("AVOutputContext");
    partial->record("outputDevice", std::static_pointer_cast<RuntimeObject>(device));
    partial->record("outputDeviceFeatures", std::int64_t{3});
    contextClass->record("outputContext", std::static_pointer_cast<RuntimeObject>(partial));
    auto routed = AirPlay::create(contextClass);
    scheduler.advance(0.5);
    logger().flush();
    EXPECT_EQ(routed->deviceName.get(), "TV");
    // Features 3 lack the value 4, so the poll tries to attach again and finds no method for it.
    // The notice then gives the features as read back, which are still 3.
    EXPECT_TRUE(log.contains("error: runtime: setOutputDevice:forFeatures: missing on AVOutputContext"));
    EXPECT_TRUE(log.contains("notice: re-attached for all features → 3"));

    // Without "outputDevice" every poll says so, and the route is this computer.
    auto blind = std::make_shared<ScriptedObject>("AVOutputContext");
    auto blindClass = std::make_shared<ScriptedObject>("AVOutputContext");
    blindClass->record("outputContext", std::static_pointer_cast<RuntimeObject>(blind));
    auto unrouted = AirPlay::create(blindClass);
    // Cleared after creation, so only the polls are counted: 1 s holds two of them, each with one
    // error. The other objects still polling have their outputDevice method and add none.
    log.clear();
    scheduler.advance(1);
    logger().flush();
    int missing = 0;
    for (const auto& line : log.lines())
        missing += line == "error: runtime: outputDevice missing on AVOutputContext";
    EXPECT_EQ(missing, 2);
    EXPECT_EQ(unrouted->deviceName.get(), std::nullopt);

    // Without "outputDeviceFeatures" the features read -1: every bit set, no re-attach.
    device = std::make_shared<FakeDevice>("Projector", "P1");
    // The method is added to a context already in use, and the next poll finds it because the
    // object is asked anew each time.
    blind->record("outputDevice", std::static_pointer_cast<RuntimeObject>(device));
    log.clear();
    scheduler.advance(0.5);
    logger().flush();
    EXPECT_TRUE(log.contains("notice: AirPlay route → Projector (features -1)"));
    EXPECT_FALSE(log.contains("error: runtime: setOutputDevice:forFeatures: missing on AVOutputContext"));
}

TEST_F(AirPlayTest, ADeviceNameThatIsNotTextCountsAsNone)
{
    auto odd = std::make_shared<ScriptedObject>("AVOutputDevice");
    // The name is a number, which cannot be shown, but the identifier is valid text. The route
    // therefore still counts as changed: the handler is called once with no name and the log shows
    // a question mark.
    odd->record("deviceName", std::int64_t{42});
    odd->record("deviceID", std::string("X1"));
    auto oddClass = std::make_shared<ScriptedObject>("AVOutputContext");
    auto oddContext = std::make_shared<ScriptedObject>("AVOutputContext");
    oddContext->record("outputDevice", std::static_pointer_cast<RuntimeObject>(odd));
    oddContext->record("outputDeviceFeatures", std::int64_t{7});
    oddClass->record("outputContext", std::static_pointer_cast<RuntimeObject>(oddContext));
    auto routed = AirPlay::create(oddClass);
    std::vector<std::optional<std::string>> seen;
    routed->onRouteChange = [&](std::optional<std::string> name) { seen.push_back(name); };
    scheduler.advance(0.5);
    logger().flush();
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(routed->lastDeviceID, "X1");
    EXPECT_TRUE(log.contains("notice: AirPlay route → ? (features 7)"));
}

// A route picker that remembers the context it was bound to.
std::shared_ptr<ScriptedObject> makePicker()
{
    auto picker = std::make_shared<ScriptedObject>("RoutePickerView");
    // Shared by the two methods below, so that the getter answers with what the setter stored.
    auto bound = std::make_shared<std::optional<std::string>>();
    picker->record("setPrioritizesVideoDevices:");
    picker->define("outputContextID", [bound](auto) -> RuntimeValue {
        return *bound ? RuntimeValue(**bound) : RuntimeValue(Nothing{});
    });
    // The picker is captured as a plain pointer because it owns this function. A shared pointer
    // would form a cycle, and the picker would outlive its last user, which the weak table test
    // relies on not happening. The pointer stays valid as long as the method can be called through
    // the picker.
    picker->define("setOutputContextID:", [bound, raw = picker.get()](std::span<const RuntimeValue> arguments) -> RuntimeValue {
        *bound = Runtime::asText(arguments[0]);
        // Methods set up with define do not enter the call list by themselves, so the setter notes
        // its call and the getter leaves no trace in the counts.
        raw->note("setOutputContextID:", arguments);
        return Nothing{};
    });
    return picker;
}

TEST_F(AirPlayTest, BindingAPickerTwiceChangesNothingTheSecondTime)
{
    auto picker = makePicker();
    airplay->bind(picker);
    // The first bind makes two calls: video devices are given priority, then the picker receives
    // the ID of the context in use.
    ASSERT_EQ(picker->calls.size(), 2u);
    EXPECT_EQ(picker->calls[0].name, "setPrioritizesVideoDevices:");
    EXPECT_EQ(picker->calls[0].arguments, std::vector<RuntimeValue>{true});
    EXPECT_EQ(picker->calls[1].arguments, std::vector<RuntimeValue>{context->id()});

    airplay->bind(picker);
    // Neither setter may run again, and the table keeps a single entry for the picker.
    EXPECT_EQ(picker->calls.size(), 2u);
    EXPECT_EQ(airplay->pickers.size(), 1u);

    // Held weakly: a picker that goes leaves the table.
    picker.reset();
    auto other = makePicker();
    airplay->bind(other);
    // Had the entry of the released picker stayed, there would be two.
    EXPECT_EQ(airplay->pickers.size(), 1u);
}

TEST_F(AirPlayTest, TheRouteMenuOpensAtTheGivenViewElseAtTheAnchor)
{
    auto anchor = std::make_shared<ScriptedObject>("RoutePickerView");
    anchor->record("showRoutePickingControlsForOutputContext:relativeToRect:ofView:");
    // The menu is placed relative to the bounds of its view, so this rectangle must come back as
    // the second argument.
    anchor->record("bounds", Rect{0, 0, 28, 28});
    // With neither a view nor an anchor the request is dropped.
    airplay->presentPicker();  // no anchor yet
    EXPECT_TRUE(anchor->calls.empty());

    airplay->pickerAnchor = anchor;
    airplay->presentPicker();
    ASSERT_EQ(anchor->callsOf("showRoutePickingControlsForOutputContext:relativeToRect:ofView:"), 1);
    // The reference points into the anchor's own call list, so it must not be used once the anchor
    // is released below.
    const auto& call = anchor->calls.back();
    ASSERT_EQ(call.arguments.size(), 3u);
    EXPECT_EQ(call.object(0), airplay->context);
    EXPECT_EQ(call.arguments[1], RuntimeValue(Rect{0, 0, 28, 28}));
    EXPECT_EQ(call.object(2), anchor);

    auto button = std::make_shared<ScriptedObject>("RoutePickerView");
    button->record("showRoutePickingControlsForOutputContext:relativeToRect:ofView:");
    airplay->presentPicker(button);
    // A given view takes precedence, and the anchor's count stays at one. The button has no bounds
    // method, so showing the menu is the only call it records.
    EXPECT_EQ(button->calls.size(), 1u);
    EXPECT_EQ(anchor->callsOf("showRoutePickingControlsForOutputContext:relativeToRect:ofView:"), 1);

    // The anchor is held weakly.
    std::weak_ptr<ScriptedObject> gone = anchor;
    anchor.reset();
    // The recorded call has the anchor itself as its view argument, so this also shows that
    // neither the record nor the route object keeps it alive.
    EXPECT_TRUE(gone.expired());
    airplay->presentPicker();
    // With the anchor gone nothing opens; the button passed earlier was used for that one call and
    // is not remembered.
    EXPECT_EQ(button->calls.size(), 1u);
}

TEST_F(AirPlayTest, TheTimerDoesNothingOnceTheObjectIsGone)
{
    // The device is set before the release, so a poll that still ran would find a change and
    // report it.
    context->setDevice(std::make_shared<FakeDevice>("TV", "T1"));
    // Drops the fixture's hold on the object while its timer is still scheduled. The timer must
    // not keep the object alive, or the polls in the next 2 s would reach the handler.
    airplay.reset();
    scheduler.advance(2);
    EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace telvane
