// The AirPlay button's picker methods.
#include "ui/RoutePicker.h"

namespace telvane::ui {

// Presents a QML button as a runtime object that answers to selectors. The constructor registers a
// handler for each selector, and the handlers work on the state held here: the bound context id,
// the video preference, the button and the open callback. The setters ignore a call without
// arguments.
std::shared_ptr<RoutePicker> RoutePicker::make(QQuickItem* button, std::function<void()> open)
{
    return std::shared_ptr<RoutePicker>(new RoutePicker(button, std::move(open)));
}

RoutePicker::RoutePicker(QQuickItem* button, std::function<void()> open)
    : RuntimeObject("AVRoutePickerView"), button_(button), open_(std::move(open))
{
    define("outputContextID", [this](std::span<const RuntimeValue>) -> RuntimeValue {
        if (contextID_)
            return *contextID_;
        return Nothing{};
    });
    define("setOutputContextID:", [this](std::span<const RuntimeValue> arguments) -> RuntimeValue {
        if (!arguments.empty())
            contextID_ = Runtime::asText(arguments[0]);
        return Nothing{};
    });
    define("setPrioritizesVideoDevices:", [this](std::span<const RuntimeValue> arguments) -> RuntimeValue {
        // A value that cannot be read as a boolean counts as false.
        if (!arguments.empty())
            prioritizesVideo_ = Runtime::asBool(arguments[0]).value_or(false);
        return Nothing{};
    });
    define("bounds", [this](std::span<const RuntimeValue>) -> RuntimeValue {
        if (!button_)
            return Rect{};
        // The origin is 0,0 because the rectangle is in the button's own coordinates. For a 40x30
        // button it is 0,0,40,30.
        return Rect{0, 0, button_->width(), button_->height()};
    });
    // The menu is the button's own, so the rectangle and view only say where it already is.
    define("showRoutePickingControlsForOutputContext:relativeToRect:ofView:",
        [this](std::span<const RuntimeValue>) -> RuntimeValue {
            if (open_)
                open_();
            return Nothing{};
        });
}

}  // namespace telvane::ui
