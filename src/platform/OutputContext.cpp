// Output contexts and route devices with their named methods.
#include "platform/OutputContext.h"

#include <atomic>

namespace telvane {

// Runtime callers and typed accessors read the same members, since each defined method captures
// this. Runtime::imp hands out a copy of such a method that does not keep the object alive, so the
// caller must hold the object while using it.
RouteDevice::RouteDevice(std::string typeName, std::string name, std::optional<std::string> id)
    : RuntimeObject(std::move(typeName)), name_(std::move(name)), id_(std::move(id))
{
    define("deviceName", [this](auto) -> RuntimeValue { return name_; });
    // Without an id the method is absent from the table, so Runtime::answers gives false for it.
    if (id_)
        define("deviceID", [this](auto) -> RuntimeValue { return *id_; });
}

std::string RouteDevice::name() const { return name_; }
std::optional<std::string> RouteDevice::id() const { return id_; }

namespace {

std::string nextContextID()
{
    // Ids are unique within one run of the process: the first context gets "telvane-context-1",
    // the next "telvane-context-2".
    static std::atomic<std::uint64_t> next{1};
    return "telvane-context-" + std::to_string(next++);
}

class OutputContextClass : public RuntimeObject {
public:
    OutputContextClass() : RuntimeObject("AVOutputContext")
    {
        define("outputContext", [](auto) -> RuntimeValue {
            return std::static_pointer_cast<RuntimeObject>(OutputContext::make());
        });
    }
};

}  // namespace

OutputContext::OutputContext() : RuntimeObject("AVOutputContext"), id_(nextContextID())
{
    define("outputDevice", [this](auto) -> RuntimeValue {
        if (!device_)
            return Nothing{};
        return std::static_pointer_cast<RuntimeObject>(device_);
    });
    define("outputDeviceFeatures", [this](auto) -> RuntimeValue { return device_ ? features_ : std::int64_t{0}; });
    define("setOutputDevice:forFeatures:", [this](std::span<const RuntimeValue> arguments) -> RuntimeValue {
        // No argument, Nothing or an object that is not a RouteDevice all become null, which
        // clears the route. Features that are missing or not an integer become 7.
        auto device = arguments.empty() ? nullptr
                                        : std::dynamic_pointer_cast<RouteDevice>(Runtime::asObject(arguments[0]));
        auto features = arguments.size() > 1 ? Runtime::asInteger(arguments[1]) : std::nullopt;
        setDevice(std::move(device), features.value_or(allFeatures));
        return Nothing{};
    });
    define("contextID", [this](auto) -> RuntimeValue { return id_; });
}

std::shared_ptr<OutputContext> OutputContext::make()
{
    // make_shared cannot reach the protected constructor; the local subclass can, and its own
    // constructor is public.
    struct Made : OutputContext {};
    return std::make_shared<Made>();
}

std::shared_ptr<RuntimeObject> OutputContext::makeClass() { return std::make_shared<OutputContextClass>(); }

void OutputContext::setDevice(std::shared_ptr<RouteDevice> device, std::int64_t features)
{
    // Compared before the move overwrites device_, and notified after both fields are set, so
    // observers read the new route. The same device with features going from 7 to 3 updates
    // features_ without a notification.
    bool changed = device != device_;
    device_ = std::move(device);
    features_ = device_ ? features : 0;
    if (changed)
        observers_.notify();
}

}  // namespace telvane
