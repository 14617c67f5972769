// The route menu's model for one window: "This Computer" and the discovered receivers (video
// receivers first, speakers left out, greyed ones with their reason, a lock on those that
// want a password). Choosing an entry routes the window's output context.
//
//   RouteMenu menu(discovery, context, environment);
//   Subscription s = menu.observe([&] { redraw(menu.entries()); });
//   menu.choose(1);   // the first receiver
//
// Main thread only.
#pragma once

#include "platform/OutputContext.h"
#include "platform/airplay/AirPlayDevice.h"
#include "platform/airplay/Discovery.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvane::airplay {

class RouteMenu {
public:
    static constexpr const char* thisComputer = "This Computer";

    struct Entry {
        std::string title;                     // the receiver's name, or "This Computer"
        std::shared_ptr<AirPlayDevice> device;  // null for this computer
        bool enabled = true;
        bool locked = false;                   // asks for a password
        std::optional<std::string> reason;     // why it is greyed
        bool selected = false;                 // the context is routed here
        bool operator==(const Entry&) const = default;
    };

    // `discovery` may be null (no discovery: only this computer and manual receivers).
    RouteMenu(std::shared_ptr<Discovery> discovery, std::shared_ptr<OutputContext> context,
        AirPlayDevice::Environment environment);

    const std::vector<Entry>& entries() const { return entries_; }
    [[nodiscard]] Subscription observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }

    // Routes the context to the entry; false (nothing changes) for a greyed or unknown entry.
    bool choose(std::size_t index);
    // A receiver typed in as HOST:PORT and classified from its /server-info.
    void addManual(const DiscoveredReceiver& receiver);
    // The device for a receiver, the same object each time for the same id.
    std::shared_ptr<AirPlayDevice> device(const DiscoveredReceiver& receiver);

private:
    void rebuild();

    std::shared_ptr<Discovery> discovery_;
    std::shared_ptr<OutputContext> context_;
    AirPlayDevice::Environment environment_;
    std::vector<DiscoveredReceiver> manual_;
    std::map<std::string, std::shared_ptr<AirPlayDevice>> devices_;
    std::vector<Entry> entries_;
    ObserverList observers_;
    Subscription discoverySubscription_;
    Subscription contextSubscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The receiver named `text` (case-insensitive) or at HOST:PORT among `receivers`.
std::optional<DiscoveredReceiver> findReceiver(const std::vector<DiscoveredReceiver>& receivers, std::string_view text);

}  // namespace telvane::airplay
