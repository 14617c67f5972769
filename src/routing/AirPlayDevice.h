// A receiver as a route device: "deviceName" and "deviceID" by name, and startPlayback, which
// starts an AirPlay 1 video session on it, or on a receiver that wants pairing, a session over
// its stored pairing (PairedPlayback).
//
//   auto device = AirPlayDevice::make(receiver, environment);
//   context->setDevice(device);
//   auto remote = device->startPlayback(movie, 754.2);
//
// Main thread only.
#pragma once

#include "platform/OutputContext.h"
#include "airplay/playback/Passwords.h"
#include "airplay/discovery/Receivers.h"
#include "airplay/playback/VideoSession.h"
#include "airplay/playback/AirPlay2Session.h"
#include "airplay/pairing/CredentialStore.h"
#include "airplay/pairing/PairingPrompt.h"

#include <functional>
#include <memory>

namespace telvane::airplay {

class AirPlayDevice : public RouteDevice {
public:
    // What every device of a window (or a headless run) shares.
    struct Environment {
        std::shared_ptr<PasswordPrompt> prompt;  // none: a receiver that asks for a password fails
        std::shared_ptr<PasswordStore> store;    // usually keyringPasswordStore()
        VideoSession::Timing timing;
        // Called on the main thread after the device was marked as refusing video URLs or as
        // asking for a password.
        std::function<void()> onMarked;
        // Where pairings are kept; opened on a worker thread. Null: CredentialStore::open().
        std::function<std::unique_ptr<pairing::CredentialStore>()> openPairings;
        pairing::AirPlay2Session::Options airPlay2;
        // Asks for the PIN when a receiver is paired from the route menu; none: no pairing there.
        std::shared_ptr<pairing::PairingPrompt> pairingPrompt;
        // Told of every session a device starts, before anyone else sees it (for a headless
        // run that reports how the receiver ended it).
        std::function<void(const std::shared_ptr<ExternalPlayback>&)> onPlayback;
    };

    static std::shared_ptr<AirPlayDevice> make(const DiscoveredReceiver& receiver, Environment environment);

    const DiscoveredReceiver& receiver() const { return receiver_; }
    std::shared_ptr<ExternalPlayback> startPlayback(const std::filesystem::path& file, double position) override;

private:
    AirPlayDevice(const DiscoveredReceiver& receiver, Environment environment);
    std::shared_ptr<ExternalPlayback> startSession(const std::filesystem::path& file, double position);
    DiscoveredReceiver receiver_;
    Environment environment_;
};

}  // namespace telvane::airplay
