// Keeps the computer from going idle (screen blanking, automatic suspend) while something
// holds it: org.freedesktop.ScreenSaver.Inhibit on the session bus, else a logind "idle" block
// on the system bus. Shared by the sleep guard and the player during local video.
//
//   std::shared_ptr<void> hold = inhibitor->hold("Telvane is streaming a movie");
//   hold.reset();   // released (also when the last copy of the handle goes)
//
// hold() and releasing may be called on any thread and never wait: the D-Bus calls run in
// order on the inhibitor's own worker thread. When neither service answers, that is logged
// once per inhibitor and the holds do nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace telvane {

class IdleInhibitor {
public:
    virtual ~IdleInhibitor() = default;
    // Holds the computer awake until the returned handle is destroyed. Never null.
    [[nodiscard]] virtual std::shared_ptr<void> hold(const std::string& reason) = 0;

    // Where the buses are; an absent address means the one the environment names
    // (DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS, or the standard places).
    struct Buses {
        std::optional<std::string> session;
        std::optional<std::string> system;
    };
    // The D-Bus inhibitor. Destroying it ends its holds (their bus connections close).
    static std::shared_ptr<IdleInhibitor> overDBus(Buses buses = {});
};

}  // namespace telvane
