// The AirPlay button as a route picker the window's AirPlay binds and anchors at: it keeps the
// output context id it is bound to, gives the button's rectangle as "bounds", and opens the
// window's route menu when asked to show the route-picking controls.
//
//   auto picker = RoutePicker::make(button, [&] { screen.openRouteMenu(); });
//   airplay->bind(picker);
//   airplay->pickerAnchor = picker;
//
// Main thread only.
#pragma once

#include "platform/Runtime.h"

#include <QPointer>
#include <QQuickItem>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvane::ui {

class RoutePicker final : public RuntimeObject {
public:
    // `button` may go before the picker: the bounds are then empty.
    static std::shared_ptr<RoutePicker> make(QQuickItem* button, std::function<void()> open);

    const std::optional<std::string>& contextID() const { return contextID_; }
    bool prioritizesVideoDevices() const { return prioritizesVideo_; }

private:
    RoutePicker(QQuickItem* button, std::function<void()> open);

    QPointer<QQuickItem> button_;
    std::function<void()> open_;
    std::optional<std::string> contextID_;
    bool prioritizesVideo_ = false;
};

}  // namespace telvane::ui
