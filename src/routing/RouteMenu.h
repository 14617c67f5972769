// The route menu's model for one window: "This Computer" and the discovered receivers (video
// receivers first, speakers left out, greyed ones with their reason, a lock on those that
// want a password, "needs pairing" on those that want a pairing not stored yet). Choosing an
// entry routes the window's output context; choosing one that needs pairing first asks the
// PairingPrompt for the PIN the TV shows and pairs.
//
//   RouteMenu menu(discovery, context, environment);
//   Subscription s = menu.observe([&] { redraw(menu.entries()); });
//   menu.choose(1);   // the first receiver
//
// Main thread only. Pairings are looked up and made on threads of their own, which nobody joins.
#pragma once

#include "platform/OutputContext.h"
#include "routing/AirPlayDevice.h"
#include "airplay/discovery/Discovery.h"
#include "airplay/pairing/Pairing.h"
#include "support/Scheduler.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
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
        // needed: choosing it pairs first (note says "needs pairing"); paired: one is stored.
        pairing::PairingState pairing = pairing::PairingState::none;
        std::optional<std::string> note;
        bool pairingNow = false;               // a pairing with it is under way
        // Its stored pairing is still being looked up: choosing it waits for the answer, so that
        // a stored pairing is used rather than a new pair-setup started.
        bool lookingUp = false;
        bool operator==(const Entry&) const = default;
    };

    // `discovery` may be null (no discovery: only this computer and manual receivers).
    RouteMenu(std::shared_ptr<Discovery> discovery, std::shared_ptr<OutputContext> context,
        AirPlayDevice::Environment environment);

    const std::vector<Entry>& entries() const { return entries_; }
    [[nodiscard]] Subscription observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }

    ~RouteMenu();
    RouteMenu(const RouteMenu&) = delete;
    RouteMenu& operator=(const RouteMenu&) = delete;

    // Routes the context to the entry; false (nothing changes) for a greyed or unknown entry.
    // An entry that needs pairing is paired first (see pair) and routed once that worked; one
    // whose stored pairing is still being looked up is routed (or paired) once that is known.
    bool choose(std::size_t index);
    // A choice is not settled yet: it waits for a pairing lookup, or a pairing is under way.
    bool choosing() const { return waitingToChoose_.has_value() || pairingWith_.has_value(); }
    // Pairs with the device's receiver: the TV shows a PIN, the prompt asks for it, a wrong one
    // is asked again with a fresh PIN, other failures go to the prompt's failed(). Routes the
    // context there on success. Also the answer to an End whose remedy is pair or pairAgain.
    // False when there is no prompt or a pairing is already under way.
    bool pair(std::shared_ptr<AirPlayDevice> device);
    // A receiver typed in as HOST:PORT and classified from its /server-info.
    void addManual(const DiscoveredReceiver& receiver);
    // The device for a receiver, the same object each time for the same id.
    std::shared_ptr<AirPlayDevice> device(const DiscoveredReceiver& receiver);

private:
    void rebuild();
    void lookUpPairings(const std::vector<std::string>& ids);
    void lookedUp(const std::vector<std::string>& ids, const std::set<std::string>& found);
    void startAttempt(std::shared_ptr<AirPlayDevice> device, std::optional<std::string> problem);
    void askPin(std::shared_ptr<AirPlayDevice> device, std::shared_ptr<pairing::PairingAttempt> attempt,
        std::optional<std::string> problem);
    void pairingEnded(const std::shared_ptr<AirPlayDevice>& device, bool paired, const std::string& failure);
    std::unique_ptr<pairing::CredentialStore> openStore() const;
    // Runs `work` on a peer thread of its own, which may outlive the menu: `work` touches no
    // member of it except through onMain.
    void inBackground(std::function<void()> work);
    // From a background job: posts `fn` to the main thread, dropped when the menu is gone by
    // then. Static, so a job may call it after the menu has gone.
    static void onMain(std::function<void()> fn);

    std::shared_ptr<Discovery> discovery_;
    std::shared_ptr<OutputContext> context_;
    AirPlayDevice::Environment environment_;
    std::vector<DiscoveredReceiver> manual_;
    std::map<std::string, std::shared_ptr<AirPlayDevice>> devices_;
    std::vector<Entry> entries_;
    ObserverList observers_;
    Subscription discoverySubscription_;
    Subscription contextSubscription_;
    std::set<std::string> paired_;    // ids with a stored pairing
    std::set<std::string> lookedUp_;  // ids whose pairing was looked up (or is being)
    std::set<std::string> answered_;  // ids whose lookup has come back
    std::optional<std::string> waitingToChoose_;  // chosen while its lookup was under way
    std::optional<std::string> pairingWith_;
    std::shared_ptr<Mailbox> mailbox_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The receiver named `text` (case-insensitive) or at HOST:PORT among `receivers`.
std::optional<DiscoveredReceiver> findReceiver(const std::vector<DiscoveredReceiver>& receivers, std::string_view text);

}  // namespace telvane::airplay
