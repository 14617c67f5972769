// The receivers a window's route menu offers, as the AirPlay discovery sees them, and the way
// to route the window's output context to one. The route menu draws the entries and calls choose.
//
//   for (const auto& route : list.routes()) menu.add(route.name, route.checked);
//   list.choose(2, std::nullopt);
//
// Main thread only; observers are told on the main thread after the entries changed.
#pragma once

#include "support/Observable.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace telvane {

class RouteList {
public:
    struct Route {
        enum class Kind { thisComputer, video, audio };
        std::string name;
        Kind kind = Kind::video;
        bool enabled = true;
        std::string reason;          // why it cannot be chosen; empty when enabled
        bool needsPassword = false;  // asks for the receiver's password first
        bool checked = false;        // the window is routed there
        bool operator==(const Route&) const = default;
    };

    virtual ~RouteList() = default;
    virtual std::vector<Route> routes() const = 0;
    [[nodiscard]] virtual Subscription observe(std::function<void()> observer) = 0;
    // Routes the window's output context to routes()[index]; `password` only for a receiver that
    // needs one. An index that is out of range or names a disabled entry is ignored.
    virtual void choose(std::size_t index, std::optional<std::string> password) = 0;
};

// The order the menu lists them in: this computer, then video receivers, then the others, each
// group in the list's order. Gives indices into `routes`.
std::vector<std::size_t> routeMenuOrder(const std::vector<RouteList::Route>& routes);

}  // namespace telvane
