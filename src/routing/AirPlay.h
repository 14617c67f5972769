// A window's AirPlay route: its own output context, a poll every 0.5 second of the device the
// context is routed to, route changes reported to the session, the route menu, and the binding
// of route-picker views. Every private call goes by name through Runtime::imp, so a platform
// without an output context degrades to playing on this computer.
//
//   auto airplay = AirPlay::create(OutputContext::makeClass());
//   airplay->onRouteChange = [](std::optional<std::string> name) { ... };
//   airplay->presentPicker();   // opens the route menu at the default anchor
//
// Main thread only: created with the session, polled by a main-scheduler timer that holds the
// object weakly, and called by views.
#pragma once

#include "platform/Runtime.h"
#include "support/Observable.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvane {

class AirPlay : public std::enable_shared_from_this<AirPlay> {
public:
    static constexpr double pollInterval = 0.5;
    // The feature bit whose absence makes the device be routed again for all features.
    static constexpr std::int64_t videoFeature = 4;
    static constexpr std::int64_t allFeatures = 7;

    // `outputContextClass` answers "outputContext" with a new context; null when the platform
    // has none.
    static std::shared_ptr<AirPlay> create(std::shared_ptr<RuntimeObject> outputContextClass);
    AirPlay(const AirPlay&) = delete;
    AirPlay& operator=(const AirPlay&) = delete;

    // Opens the route menu at `from`, or at pickerAnchor without one.
    void presentPicker(const std::shared_ptr<RuntimeObject>& from = nullptr);
    // Binds a route-picker view to this window's context.
    void bind(const std::shared_ptr<RuntimeObject>& picker);
    // One look at the route; the timer calls it every pollInterval.
    void poll();

    // -- Published
    // The routed device's name; absent for this computer or while unknown.
    Observable<std::optional<std::string>> deviceName;

    // -- Unpublished (main thread)
    // Called after every route change, once deviceName holds the new name.
    std::function<void(std::optional<std::string>)> onRouteChange;
    // The window's output context; null when the platform gave none.
    std::shared_ptr<RuntimeObject> context;
    // The poll interval while the timer runs; absent without a context.
    std::optional<double> timer;
    // Identity (id, else name) of the route the last change found; absent for this computer.
    std::optional<std::string> lastDeviceID;
    std::weak_ptr<RuntimeObject> pickerAnchor;
    // Every bound picker, held weakly.
    std::vector<std::weak_ptr<RuntimeObject>> pickers;

private:
    AirPlay() = default;
    static void scheduleTick(std::weak_ptr<AirPlay> weak);
    std::int64_t features() const;
};

}  // namespace telvane
