// Route devices for AirPlay receivers.
#include "platform/airplay/AirPlayDevice.h"

#include "support/Scheduler.h"

namespace telvane::airplay {

// Wraps a discovered receiver as a route device and starts a VideoSession on it for each playback
// request, passing on the timing, prompt and store from its environment.
std::shared_ptr<AirPlayDevice> AirPlayDevice::make(const DiscoveredReceiver& receiver, Environment environment)
{
    return std::shared_ptr<AirPlayDevice>(new AirPlayDevice(receiver, std::move(environment)));
}

AirPlayDevice::AirPlayDevice(const DiscoveredReceiver& receiver, Environment environment)
    : RouteDevice("AirPlayDevice", receiver.name, receiver.id), receiver_(receiver), environment_(std::move(environment))
{
}

std::shared_ptr<ExternalPlayback> AirPlayDevice::startPlayback(const std::filesystem::path& file, double position)
{
    assertMainThread();
    VideoSession::Options options;
    options.timing = environment_.timing;
    options.prompt = environment_.prompt;
    options.store = environment_.store;
    // Captures copies of the id and callback instead of the device, so a late refusal does not
    // depend on the device still existing.
    options.onRefused = [id = receiver_.id, onMarked = environment_.onMarked](int status) {
        // Other statuses, such as 403, leave the receiver unmarked.
        if (status != 404)
            return;
        // Marked before onMarked runs, so the callback already finds the mark in place.
        Receivers::markRefusesURLs(id);
        if (onMarked)
            onMarked();
    };
    return VideoSession::start({receiver_.name, receiver_.id, receiver_.endpoint}, file, position, std::move(options));
}

}  // namespace telvane::airplay
