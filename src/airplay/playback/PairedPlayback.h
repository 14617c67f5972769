// A movie on a receiver that wants a pairing: looks up the stored pairing off the main thread,
// then plays through the AirPlay 2 session (served by a media server of its own) or through the
// AirPlay 1 session with legacy pair-verify on its control connection. Without a stored
// pairing it ends at once with Remedy::pair; a verify the TV refuses ends with Remedy::pairAgain.
//
//   auto remote = PairedPlayback::start(receiver, movie, 754.2, config);
//   Subscription e = remote->observeEnd([](const ExternalPlayback::End& end) { if (end.remedy != ...) ... });
//
// Main thread only, like every ExternalPlayback; the lookup runs on a thread of its own.
#pragma once

#include "airplay/playback/EndObservers.h"
#include "airplay/playback/ExternalPlayback.h"
#include "airplay/playback/MediaServer.h"
#include "airplay/discovery/Receivers.h"
#include "airplay/playback/VideoSession.h"
#include "airplay/playback/AirPlay2Session.h"
#include "airplay/pairing/CredentialStore.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace telvane::airplay {

class PairedPlayback final : public ExternalPlayback, public std::enable_shared_from_this<PairedPlayback> {
public:
    struct Config {
        // Opens the pairing store; called on the lookup thread. Null: CredentialStore::open().
        std::function<std::unique_ptr<pairing::CredentialStore>()> openStore;
        pairing::AirPlay2Session::Options airPlay2;
        VideoSession::Options airPlay1;  // its verify is set here
        double serveAfterEnd = 10;       // receivers fetch a HEAD or two after the end
    };

    static std::shared_ptr<PairedPlayback> start(
        const DiscoveredReceiver& receiver, const std::filesystem::path& file, double position, Config config);
    ~PairedPlayback() override;

    // Whether the receiver takes the AirPlay 2 session (features bit 38 or 48) for this pairing.
    static bool usesAirPlay2(const DiscoveredReceiver& receiver, pairing::PairingMethod method);

    State state() const override;
    double currentTime() const override;
    double duration() const override;
    void play() override;
    void pause() override;
    void seek(double seconds, std::function<void(bool finished)> completion = {}) override;
    void stop() override;
    [[nodiscard]] Subscription observe(std::function<void()> observer) override;
    [[nodiscard]] Subscription observeEnd(std::function<void(const End&)> observer) override;

private:
    // What the lookup thread found.
    struct Found {
        std::optional<pairing::Credentials> credentials;
        std::shared_ptr<MediaServer> server;
        std::string url;
        std::optional<End> failure;
    };
    PairedPlayback(const DiscoveredReceiver& receiver, const std::filesystem::path& file, double position, Config config);
    void lookUp();                   // lookup thread
    void begin(Found found);         // main thread
    void attach(std::shared_ptr<ExternalPlayback> inner);
    void finish(const End& end);

    // -- set before the lookup thread starts, then read-only
    DiscoveredReceiver receiver_;
    std::filesystem::path file_;
    double position_;
    Config config_;
    std::shared_ptr<Mailbox> mailbox_;
    std::weak_ptr<PairedPlayback> weakSelf_;

    // -- main thread
    std::shared_ptr<ExternalPlayback> inner_;
    std::shared_ptr<MediaServer> server_;
    Subscription innerObserver_, innerEnd_;
    std::optional<End> end_;
    bool pauseWanted_ = false;
    std::optional<std::pair<double, std::function<void(bool)>>> seekWanted_;
    ObserverList observers_;
    EndObservers endObservers_;

    std::thread lookup_;
};

}  // namespace telvane::airplay
