// Named-method lookup and the output context's methods.
#include "common/TestSupport.h"
#include "platform/OutputContext.h"
#include "platform/Runtime.h"

#include <gtest/gtest.h>

using namespace telvane;

namespace {

// Checks that methods looked up by their string names do what direct calls do, and that a wrong
// name or a wrong kind of value gives nothing instead of failing. A call returns a RuntimeValue,
// which the readers such as asText and asObject unpack. The routing test takes one context from no
// device to a device and back, counting change notices on the way, so its steps depend on their
// order. The device here is a stub whose playback is null, which is enough for routing.
class Device : public RouteDevice {
public:
    Device(std::string name, std::optional<std::string> id) : RouteDevice("Device", std::move(name), std::move(id)) {}
    std::shared_ptr<ExternalPlayback> startPlayback(const std::filesystem::path&, double) override { return nullptr; }
};

}  // namespace

TEST(Runtime, MissingMethodIsLoggedAndSkipped)
{
    test::LogCapture log;
    auto context = OutputContext::make();
    EXPECT_FALSE(Runtime::imp(*context, "noSuchMethod"));
    EXPECT_TRUE(std::holds_alternative<Nothing>(Runtime::call(*context, "noSuchMethod")));
    // Flushed first, so that lines still pending in the logger are counted. Two uses of the
    // missing name give two lines: a repeat is logged again.
    logger().flush();
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.contains("error: runtime: noSuchMethod missing on AVOutputContext"));

    log.clear();
    // Asking first is silent, unlike imp and call above, so callers can probe for a method without
    // filling the log.
    EXPECT_FALSE(Runtime::answers(*context, "externalPlaybackType"));
    logger().flush();
    EXPECT_TRUE(log.lines().empty());
}

TEST(Runtime, ValuesOfAnotherKindCountAsNone)
{
    EXPECT_EQ(Runtime::asText(RuntimeValue{std::int64_t{3}}), std::nullopt);
    // Readers unpack but do not convert: the text "3" is not parsed into 3.
    EXPECT_EQ(Runtime::asInteger(RuntimeValue{std::string("3")}), std::nullopt);
    EXPECT_EQ(Runtime::asBool(RuntimeValue{Nothing{}}), std::nullopt);
    EXPECT_EQ(Runtime::asObject(RuntimeValue{true}), nullptr);
    EXPECT_EQ(Runtime::asText(RuntimeValue{std::string("Living Room")}), "Living Room");
}

TEST(OutputContext, RoutesThroughNamedMethods)
{
    auto contextClass = OutputContext::makeClass();
    auto made = Runtime::asObject(Runtime::call(*contextClass, "outputContext"));
    auto context = std::dynamic_pointer_cast<OutputContext>(made);
    ASSERT_TRUE(context);
    auto other = std::dynamic_pointer_cast<OutputContext>(Runtime::asObject(Runtime::call(*contextClass, "outputContext")));
    EXPECT_NE(Runtime::asText(Runtime::call(*context, "contextID")), Runtime::asText(Runtime::call(*other, "contextID")));

    EXPECT_EQ(Runtime::asObject(Runtime::call(*context, "outputDevice")), nullptr);
    int changes = 0;
    // The callback holds a reference to the counter, so the counter is declared first and outlives
    // the subscription.
    Subscription watching = context->observeDevice([&] { ++changes; });

    auto device = std::make_shared<Device>("Living Room", "AA:BB");
    Runtime::call(*context, "setOutputDevice:forFeatures:", {std::static_pointer_cast<RuntimeObject>(device), std::int64_t{3}});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(context->device(), device);
    EXPECT_EQ(Runtime::asInteger(Runtime::call(*context, "outputDeviceFeatures")), 3);
    auto routed = Runtime::asObject(Runtime::call(*context, "outputDevice"));
    ASSERT_TRUE(routed);
    EXPECT_EQ(Runtime::asText(Runtime::call(*routed, "deviceName")), "Living Room");
    EXPECT_EQ(Runtime::asText(Runtime::call(*routed, "deviceID")), "AA:BB");

    Runtime::call(*context, "setOutputDevice:forFeatures:", {std::static_pointer_cast<RuntimeObject>(device), std::int64_t{7}});
    EXPECT_EQ(changes, 1);  // same device, new features: not a route change
    EXPECT_EQ(context->features(), 7);

    auto unnamed = std::make_shared<Device>("Kitchen", std::nullopt);
    // Without an identifier the method itself is absent, rather than present and returning
    // nothing.
    EXPECT_FALSE(Runtime::answers(*unnamed, "deviceID"));
    context->setDevice(nullptr);
    // Clearing the route counts as a change, from 1 to 2. The unnamed device was not routed and
    // adds nothing.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(Runtime::asObject(Runtime::call(*context, "outputDevice")), nullptr);
}
