// Route control: the output context, the route poll, the route menu and picker binding.
#include "routing/AirPlay.h"

#include "support/Diagnostics.h"
#include "support/Scheduler.h"

#include <algorithm>

namespace telvane {

// Gives back an object in either case. Without a context no timer starts, `timer` stays absent,
// and poll, presentPicker and bind return at once, so callers need no null check.
std::shared_ptr<AirPlay> AirPlay::create(std::shared_ptr<RuntimeObject> outputContextClass)
{
    assertMainThread();
    std::shared_ptr<AirPlay> airplay(new AirPlay());
    std::shared_ptr<RuntimeObject> context;
    if (outputContextClass) {
        if (auto make = Runtime::imp(*outputContextClass, "outputContext"))
            context = Runtime::asObject((*make)({}));
    }
    if (!context) {
        logger().error("AVOutputContext unavailable; AirPlay video disabled");
        return airplay;
    }
    airplay->context = std::move(context);
    airplay->timer = pollInterval;
    scheduleTick(airplay);
    return airplay;
}

// Each tick posts the next one after its poll returns, so polls cannot pile up. The chain ends by
// itself: once the last owner is gone, the lock fails and nothing more is posted.
void AirPlay::scheduleTick(std::weak_ptr<AirPlay> weak)
{
    Scheduler::main().postAfter(pollInterval, [weak] {
        if (auto self = weak.lock()) {
            self->poll();
            scheduleTick(weak);
        }
    });
}

// Needs a context. The -1 for an unreadable set has all bits on, so -1 & 4 is 4 and poll does not
// route the device again on a guess.
std::int64_t AirPlay::features() const
{
    // Read without a log line: an unreadable feature set is normal on some platforms.
    const auto* method = context->method("outputDeviceFeatures");
    if (!method)
        return -1;
    return Runtime::asInteger((*method)({})).value_or(-1);
}

void AirPlay::poll()
{
    assertMainThread();
    if (!context)
        return;
    std::shared_ptr<RuntimeObject> device = Runtime::asObject(Runtime::call(*context, "outputDevice"));
    std::optional<std::string> name;
    std::optional<std::string> id;
    if (device) {
        name = Runtime::asText(Runtime::call(*device, "deviceName"));
        id = Runtime::asText(Runtime::call(*device, "deviceID"));
    }
    // The id wins over the name, so a renamed device with the same id is no route change. A device
    // with neither counts as this computer.
    std::optional<std::string> key = device ? (id ? id : name) : std::nullopt;
    if (key == lastDeviceID)
        return;
    // Stored before the calls below, so one route change is handled once, even when routing again
    // does not bring the video bit.
    lastDeviceID = key;
    deviceName = name;

    if (!device) {
        logger().notice("AirPlay route → this computer");
    } else {
        std::int64_t routed = features();
        logger().notice("AirPlay route → " + name.value_or("?") + " (features " + std::to_string(routed) + ")");
        // Features 3 lack the bit (3 & 4 is 0), so the device is set again with 7; features 7 or 4
        // are left alone.
        if ((routed & videoFeature) == 0) {
            Runtime::call(*context, "setOutputDevice:forFeatures:", {device, allFeatures});
            logger().notice("re-attached for all features → " + std::to_string(features()));
        }
    }
    if (onRouteChange)
        onRouteChange(name);
}

void AirPlay::presentPicker(const std::shared_ptr<RuntimeObject>& from)
{
    assertMainThread();
    if (!context)
        return;
    std::shared_ptr<RuntimeObject> anchor = from ? from : pickerAnchor.lock();
    if (!anchor)
        return;
    Rect bounds;
    if (const auto* method = anchor->method("bounds")) {
        RuntimeValue value = (*method)({});
        if (const auto* rect = std::get_if<Rect>(&value))
            bounds = *rect;
    }
    Runtime::call(*anchor, "showRoutePickingControlsForOutputContext:relativeToRect:ofView:",
        {context, bounds, anchor});
}

void AirPlay::bind(const std::shared_ptr<RuntimeObject>& picker)
{
    assertMainThread();
    if (!context || !picker)
        return;
    std::optional<std::string> contextID = Runtime::asText(Runtime::call(*context, "contextID"));
    if (!contextID)
        return;
    // Dead entries are dropped only here, so the list does not grow with views that come and go.
    std::erase_if(pickers, [](const std::weak_ptr<RuntimeObject>& held) { return held.expired(); });
    bool known = std::any_of(pickers.begin(), pickers.end(),
        [&](const std::weak_ptr<RuntimeObject>& held) { return held.lock() == picker; });
    if (!known)
        pickers.push_back(picker);
    // Makes repeated binding cheap: a picker that already carries this id is left untouched, while
    // one without an id compares unequal and is bound.
    if (Runtime::asText(Runtime::call(*picker, "outputContextID")) == contextID)
        return;
    Runtime::call(*picker, "setPrioritizesVideoDevices:", {true});
    Runtime::call(*picker, "setOutputContextID:", {*contextID});
}

}  // namespace telvane
