// Route devices for AirPlay receivers.
#include "routing/AirPlayDevice.h"

#include "airplay/playback/PairedPlayback.h"

#include "support/Scheduler.h"

namespace telvane::airplay {

namespace {

// Passes questions on, and remembers that the device wants a password so the menu shows a lock.
class MarkingPrompt : public PasswordPrompt {
public:
    MarkingPrompt(std::shared_ptr<PasswordPrompt> prompt, std::string id, std::function<void()> onMarked)
        : prompt_(std::move(prompt)), id_(std::move(id)), onMarked_(std::move(onMarked))
    {
    }
    // The mark is set before the question goes on, and onMarked_ runs only when the mark is new,
    // so repeated questions do not rebuild the menu again. Without a prompt the answer is still
    // called, with nothing, so the asker is not left waiting.
    void ask(const Request& request, std::function<void(std::optional<std::string>)> answer) override
    {
        if (!Receivers::isMarkedNeedsPassword(id_)) {
            Receivers::markNeedsPassword(id_);
            if (onMarked_)
                onMarked_();
        }
        if (prompt_)
            prompt_->ask(request, std::move(answer));
        else
            answer(std::nullopt);
    }

private:
    std::shared_ptr<PasswordPrompt> prompt_;
    std::string id_;
    std::function<void()> onMarked_;
};

}  // namespace

// The constructor is private, which std::make_shared could not reach, hence the plain new.
std::shared_ptr<AirPlayDevice> AirPlayDevice::make(const DiscoveredReceiver& receiver, Environment environment)
{
    return std::shared_ptr<AirPlayDevice>(new AirPlayDevice(receiver, std::move(environment)));
}

AirPlayDevice::AirPlayDevice(const DiscoveredReceiver& receiver, Environment environment)
    : RouteDevice("AirPlayDevice", receiver.name, receiver.id), receiver_(receiver), environment_(std::move(environment))
{
}

// Wraps startSession so that plain and paired sessions both pass through onPlayback before the
// caller gets them.
std::shared_ptr<ExternalPlayback> AirPlayDevice::startPlayback(const std::filesystem::path& file, double position)
{
    assertMainThread();
    std::shared_ptr<ExternalPlayback> started = startSession(file, position);
    if (environment_.onPlayback)
        environment_.onPlayback(started);
    return started;
}

std::shared_ptr<ExternalPlayback> AirPlayDevice::startSession(const std::filesystem::path& file, double position)
{
    VideoSession::Options options;
    options.timing = environment_.timing;
    options.prompt = std::make_shared<MarkingPrompt>(environment_.prompt, receiver_.id, environment_.onMarked);
    options.store = environment_.store;
    // Captures the id and the callback by value instead of `this`, so the handler does not depend
    // on the device still existing. A 404 marks the receiver as refusing URLs, a 403 as needing
    // pairing, and other statuses leave no mark.
    options.onRefused = [id = receiver_.id, onMarked = environment_.onMarked](int status) {
        if (status != 404 && status != 403)
            return;
        if (status == 404)
            Receivers::markRefusesURLs(id);
        else
            Receivers::markNeedsPairing(id);
        if (onMarked)
            onMarked();
    };
    // The mark counts as well as the discovered flag: after a 403 the next start takes the paired
    // path, even from a device object made earlier.
    if (receiver_.needsPairing || Receivers::isMarkedNeedsPairing(receiver_.id)) {
        // Never plain AirPlay 1: such a receiver answers 403 without a verify.
        PairedPlayback::Config config;
        config.openStore = environment_.openPairings;
        config.airPlay2 = environment_.airPlay2;
        config.serveAfterEnd = environment_.timing.serveAfterEnd;
        config.airPlay1 = std::move(options);
        return PairedPlayback::start(receiver_, file, position, std::move(config));
    }
    return VideoSession::start({receiver_.name, receiver_.id, receiver_.endpoint}, file, position, std::move(options));
}

}  // namespace telvane::airplay
