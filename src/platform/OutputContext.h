// A window's output context and the route devices it can be routed to. Both are reached by
// method name ("outputDevice", "deviceName", ...), as the route control expects; the typed
// accessors are for the player, the route menu and tests.
//
//   auto context = OutputContext::make();
//   Runtime::call(*context, "setOutputDevice:forFeatures:", {device, std::int64_t{7}});
//   auto routed = context->device();   // what the window's player plays through
//
// Main thread only.
#pragma once

#include "airplay/playback/ExternalPlayback.h"
#include "platform/Runtime.h"
#include "support/Observable.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace telvane {

// A receiver a context can be routed to. "deviceName" and "deviceID" give its name and its
// stable identity as text.
class RouteDevice : public RuntimeObject {
public:
    std::string name() const;
    std::optional<std::string> id() const;

    // Starts `file` on the receiver at `position` seconds. Never null: a session that cannot
    // start ends at once with the reason.
    virtual std::shared_ptr<ExternalPlayback> startPlayback(const std::filesystem::path& file, double position) = 0;

protected:
    // A device answering "deviceName" and "deviceID" (when `id` is present).
    RouteDevice(std::string typeName, std::string name, std::optional<std::string> id);

private:
    std::string name_;
    std::optional<std::string> id_;
};

// The route of one window: "outputDevice", "setOutputDevice:forFeatures:",
// "outputDeviceFeatures" and "contextID". Features are a bit set; all of them together are 7.
class OutputContext : public RuntimeObject {
public:
    static constexpr std::int64_t allFeatures = 7;

    static std::shared_ptr<OutputContext> make();
    // The class object found under the name "AVOutputContext": its method "outputContext" makes
    // a new context for each window.
    static std::shared_ptr<RuntimeObject> makeClass();

    std::shared_ptr<RouteDevice> device() const { return device_; }
    std::int64_t features() const { return features_; }
    const std::string& id() const { return id_; }
    // Routes to `device` (null: this computer). Observers are told when the device changes.
    void setDevice(std::shared_ptr<RouteDevice> device, std::int64_t features = allFeatures);
    [[nodiscard]] Subscription observeDevice(std::function<void()> observer) { return observers_.add(std::move(observer)); }

protected:
    OutputContext();

private:
    std::shared_ptr<RouteDevice> device_;
    std::int64_t features_ = 0;
    std::string id_;
    ObserverList observers_;
};

}  // namespace telvane
