// The route menu's entries, rebuilt when discovery or the context's route changes.
#include "routing/RouteMenu.h"

#include "support/Threads.h"
#include "support/Diagnostics.h"
#include "support/Scheduler.h"
#include "support/Text.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace telvane::airplay {

// Builds the route menu from discovery, hand-added receivers, their marks and the stored pairings,
// and carries out a choice. State changes end in rebuild, which makes the rows anew and notifies
// observers only when they differ. choose sets the route, waits for a pairing lookup, or starts a
// pairing that goes through startAttempt, askPin and pairingEnded. Store and network work runs
// through inBackground, and its results come back through onMain, so the menu's state changes on
// the main thread. alive_ keeps late results from touching a menu that is gone.
RouteMenu::RouteMenu(std::shared_ptr<Discovery> discovery, std::shared_ptr<OutputContext> context,
    AirPlayDevice::Environment environment)
    : discovery_(std::move(discovery)), context_(std::move(context)), environment_(std::move(environment)),
      mailbox_(Scheduler::main().mailbox())
{
    assertMainThread();
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<Discovery> weakDiscovery = discovery_;
    // Set before the first rebuild, because device() hands new devices a copy of environment_.
    // Discovery is refreshed even when the menu no longer exists.
    environment_.onMarked = [alive, weakDiscovery, this] {
        if (auto found = weakDiscovery.lock())
            found->refresh();
        if (alive.lock())
            rebuild();
    };
    if (discovery_)
        discoverySubscription_ = discovery_->observe([this] { rebuild(); });
    if (context_)
        contextSubscription_ = context_->observeDevice([this] { rebuild(); });
    rebuild();
}

// Nothing waits for the background work (a pairing may sit in a connect): it finishes on its
// own, and its posts find the menu gone.
RouteMenu::~RouteMenu() = default;

// Keeps one object per receiver id, so a rebuild hands out the same device while nothing relevant
// changed. needsPairing is compared because the device chooses its kind of session from its own
// copy of the receiver.
std::shared_ptr<AirPlayDevice> RouteMenu::device(const DiscoveredReceiver& receiver)
{
    auto& slot = devices_[receiver.id];
    // A device whose address, name or way of playing changed gets a fresh object; the route
    // keeps the old one.
    if (!slot || !(slot->receiver().endpoint == receiver.endpoint) || slot->receiver().name != receiver.name
        || slot->receiver().needsPairing != receiver.needsPairing)
        slot = AirPlayDevice::make(receiver, environment_);
    return slot;
}

// The rows come out as this computer, then the selectable receivers, then the greyed ones, keeping
// the receivers' order within both groups.
void RouteMenu::rebuild()
{
    assertMainThread();
    auto routed = context_ ? context_->device() : nullptr;
    std::vector<Entry> entries;
    entries.push_back({thisComputer, nullptr, true, false, std::nullopt, routed == nullptr});
    // Hand-added receivers go in first, so one that discovery also reports under the same id keeps
    // its hand-added form.
    std::vector<DiscoveredReceiver> receivers = manual_;
    if (discovery_)
        for (const auto& receiver : discovery_->receivers())
            if (!findReceiver(receivers, receiver.id))
                receivers.push_back(receiver);
    std::vector<Entry> greyed;
    std::vector<std::string> unknown;
    // A copy, so the marks and pairings applied below do not alter the receiver lists themselves.
    for (auto receiver : receivers) {
        if (!receiver.takesVideo)
            continue;  // speakers
        if (Receivers::isMarkedRefusesURLs(receiver.id))
            receiver.unavailableReason = Receivers::refusesURLs;
        else if (Receivers::isMarkedNeedsPairing(receiver.id) && !receiver.unavailableReason)
            receiver.needsPairing = true;
        receiver.needsPassword = receiver.needsPassword || Receivers::isMarkedNeedsPassword(receiver.id);
        bool stored = paired_.count(receiver.id) > 0;
        // A receiver that can pair but does not ask for it (typed in as HOST:PORT, say) may
        // still have been paired: it is looked up too, and plays over its pairing when stored.
        bool canPair =
            receiver.needsPairing || pairing::PairingNeed::from(receiver.features, receiver.flags).supported;
        // Has to happen before device() copies the receiver, or the device would start a plain
        // session and ignore the stored pairing.
        if (stored && receiver.selectable())
            receiver.needsPairing = true;
        auto made = device(receiver);
        // The routed device is matched by id, since the route may still hold an older object for
        // the same receiver.
        Entry entry{receiver.name, made, receiver.selectable(), receiver.needsPassword, receiver.unavailableReason,
            routed && routed->id() == made->id()};
        if (canPair && entry.enabled) {
            // lookedUp_ holds ids whose lookup was started, answered_ those whose result is in.
            // Between the two the row shows lookingUp, and further rebuilds do not start the
            // lookup again.
            if (!lookedUp_.count(receiver.id))
                unknown.push_back(receiver.id);
            entry.lookingUp = !answered_.count(receiver.id) && !stored;
        }
        if (receiver.needsPairing && entry.enabled) {
            entry.pairing = stored ? pairing::PairingState::paired : pairing::PairingState::needed;
            if (!stored)
                entry.note = Receivers::needsPairing;
            entry.pairingNow = pairingWith_ == receiver.id;
        }
        (entry.enabled ? entries : greyed).push_back(std::move(entry));
    }
    entries.insert(entries.end(), greyed.begin(), greyed.end());
    if (!unknown.empty())
        lookUpPairings(unknown);
    if (entries == entries_)
        return;
    entries_ = std::move(entries);
    observers_.notify();
}

// True means that the choice was accepted, not that the route has changed: a lookup or a pairing
// may come first. An index out of range, a greyed row or a missing context gives false.
bool RouteMenu::choose(std::size_t index)
{
    assertMainThread();
    if (index >= entries_.size() || !entries_[index].enabled || !context_)
        return false;
    auto device = entries_[index].device;  // a copy: both calls rebuild the entries
    // A newer choice replaces one that still waits for its lookup.
    waitingToChoose_.reset();
    // Tested before the pairing state, because until the store has answered, a paired receiver
    // also reads as `needed` and the user would be asked for a PIN again.
    if (entries_[index].lookingUp) {
        logger().notice("airplay: " + device->receiver().id + " is chosen once its stored pairing is known");
        waitingToChoose_ = device->receiver().id;
        return true;
    }
    if (entries_[index].pairing == pairing::PairingState::needed)
        return pair(std::move(device));
    // The row for this computer has a null device, which rebuild reads back from the context as no
    // route.
    context_->setDevice(device);
    return true;
}

// --- pairing ---

std::unique_ptr<pairing::CredentialStore> RouteMenu::openStore() const
{
    return environment_.openPairings ? environment_.openPairings() : pairing::CredentialStore::open();
}

namespace {
// Where a background job's onMain posts to. The job may outlive its menu, so it never reads the
// menu's members: it gets the mailbox and the menu's life from here.
struct Poster {
    std::shared_ptr<Mailbox> mailbox;
    std::weak_ptr<bool> alive;
};
// Points into the running job's closure, so it is valid only while work() runs on that thread.
thread_local const Poster* jobPoster = nullptr;
}  // namespace

// The poster is filled on the calling thread, while the menu exists, and travels with the job.
void RouteMenu::inBackground(std::function<void()> work)
{
    startPeerThread([work = std::move(work), poster = Poster{mailbox_, alive_}] {
        jobPoster = &poster;
        work();
        jobPoster = nullptr;
    });
}

// `alive` is tested when the posted function runs, not when it is posted, so a menu that went away
// in between is noticed.
void RouteMenu::onMain(std::function<void()> fn)
{
    assert(jobPoster && "onMain is for background jobs");
    jobPoster->mailbox->post([alive = jobPoster->alive, fn = std::move(fn)] {
        if (alive.lock())
            fn();
    });
}

void RouteMenu::lookUpPairings(const std::vector<std::string>& ids)
{
    // Recorded before the job starts, so a rebuild during the lookup does not ask for the same ids
    // again.
    lookedUp_.insert(ids.begin(), ids.end());
    inBackground([this, ids, open = environment_.openPairings] {
        std::set<std::string> found;
        std::unique_ptr<pairing::CredentialStore> store;
        try {
            store = open ? open() : pairing::CredentialStore::open();
        } catch (const std::exception& e) {
            // The job goes on without a store and reports that nothing was found; otherwise the
            // rows would stay in the lookingUp state.
            logger().error(std::string("airplay: cannot open the stored pairings: ") + e.what());
        }
        // One unreadable pairing does not hide the others.
        for (const auto& id : ids) {
            try {
                if (auto stored = store ? store->load(id) : std::nullopt; stored && stored->complete())
                    found.insert(id);
            } catch (const std::exception& e) {
                logger().error("airplay: cannot read the stored pairing of " + id + ": " + e.what());
            }
        }
        onMain([this, ids, found] { lookedUp(ids, found); });
    });
}

// Records the answers first, so that the rebuild clears lookingUp and the waiting choice can go
// through.
void RouteMenu::lookedUp(const std::vector<std::string>& ids, const std::set<std::string>& found)
{
    answered_.insert(ids.begin(), ids.end());
    paired_.insert(found.begin(), found.end());
    rebuild();
    if (!waitingToChoose_ || std::find(ids.begin(), ids.end(), *waitingToChoose_) == ids.end())
        return;
    // The choice is kept as an id because rows move: the receiver picked at index 2 may now be at
    // index 3. It is cleared before choose runs again.
    std::string id = *std::exchange(waitingToChoose_, std::nullopt);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].device && entries_[i].device->receiver().id == id) {
            if (!choose(i))
                logger().notice("airplay: the choice of " + id + " was dropped (it needs pairing, or is greyed now)");
            return;
        }
}

// One pairing runs at a time. pairingWith_ is set before the rebuild so that the row shows the
// pairing in progress, and it stays set until pairingEnded.
bool RouteMenu::pair(std::shared_ptr<AirPlayDevice> device)
{
    assertMainThread();
    if (!device || !environment_.pairingPrompt || pairingWith_)
        return false;
    pairingWith_ = device->receiver().id;
    rebuild();
    startAttempt(device, std::nullopt);
    return true;
}

// The TV shows a (new) PIN once the attempt has started.
void RouteMenu::startAttempt(std::shared_ptr<AirPlayDevice> device, std::optional<std::string> problem)
{
    const DiscoveredReceiver& receiver = device->receiver();
    // The endpoint and the method are worked out here and captured by value, so the job does not
    // need the local reference to the receiver.
    pairing::Endpoint endpoint{receiver.endpoint.host, receiver.endpoint.port, receiver.id, receiver.name};
    pairing::PairingMethod method = pairing::PairingNeed::from(receiver.features, receiver.flags).method;
    inBackground([this, device, problem, endpoint, method] {
        try {
            std::shared_ptr<pairing::PairingAttempt> attempt = pairing::PairingAttempt::start(endpoint, method);
            onMain([this, device, attempt, problem] { askPin(device, attempt, problem); });
        } catch (const pairing::PairingError& e) {
            logger().error(std::string("airplay: pairing: ") + pairing::PairingError::kindName(e.kind()) + ": " + e.what());
            onMain([this, device, message = e.userMessage()] { pairingEnded(device, false, message); });
        }
    });
}

// The answer may come after the menu has gone, so `alive` is checked before any member is used. No
// PIN means cancelled, which ends the pairing with an empty failure text.
void RouteMenu::askPin(std::shared_ptr<AirPlayDevice> device, std::shared_ptr<pairing::PairingAttempt> attempt,
    std::optional<std::string> problem)
{
    std::weak_ptr<bool> alive = alive_;
    environment_.pairingPrompt->askPin({device->receiver().name, problem},
        [this, alive, device, attempt](std::optional<std::string> pin) {
            if (!alive.lock())
                return;
            if (!pin) {
                logger().notice("airplay: pairing with " + device->receiver().id + " cancelled");
                pairingEnded(device, false, "");
                return;
            }
            // The closure shares ownership of the attempt, which keeps it alive until finish has
            // run on the worker thread.
            inBackground([this, device, attempt, pin = *pin, open = environment_.openPairings] {
                try {
                    auto store = open ? open() : pairing::CredentialStore::open();
                    attempt->finish(pin, *store);
                    // The notices are taken on the worker and moved over as values, since the
                    // store is destroyed with the job.
                    onMain([this, device, notices = store->takeNotices()] {
                        for (const auto& notice : notices)
                            environment_.pairingPrompt->notice(device->receiver().name, notice);
                        pairingEnded(device, true, "");
                    });
                } catch (const pairing::PairingError& e) {
                    logger().error(
                        std::string("airplay: pairing: ") + pairing::PairingError::kindName(e.kind()) + ": " + e.what());
                    // A wrong PIN starts a new attempt and passes the message on as the `problem`
                    // of the next question. pairingWith_ stays set meanwhile, so no other pairing
                    // can slip in.
                    if (e.kind() == pairing::PairingError::Kind::wrongPin)
                        onMain([this, device, message = e.userMessage()] { startAttempt(device, message); });
                    else
                        onMain([this, device, message = e.userMessage()] { pairingEnded(device, false, message); });
                }
            });
        });
}

// Success, cancellation and failure all end here. Only success routes to the device; an empty
// failure text closes the prompt without an error.
void RouteMenu::pairingEnded(const std::shared_ptr<AirPlayDevice>& device, bool paired, const std::string& failure)
{
    pairingWith_.reset();
    const std::string& id = device->receiver().id;
    if (paired) {
        // Both sets are updated before the rebuild, so the row turns to paired at once, without
        // another lookup.
        paired_.insert(id);
        answered_.insert(id);
        rebuild();
        environment_.pairingPrompt->ended(device->receiver().name);
        if (context_)
            context_->setDevice(device);
        return;
    }
    rebuild();
    if (!failure.empty())
        environment_.pairingPrompt->failed(device->receiver().name, failure);
    else
        environment_.pairingPrompt->ended(device->receiver().name);
}

void RouteMenu::addManual(const DiscoveredReceiver& receiver)
{
    // Adding a receiver with a known id replaces the earlier one, so a new address or name takes
    // effect.
    std::erase_if(manual_, [&](const auto& known) { return known.id == receiver.id; });
    manual_.push_back(receiver);
    rebuild();
}

// Names match without regard to ASCII case, while ids and endpoints must match exactly. The first
// receiver in list order that matches in any of the three ways wins, and the result is a copy.
std::optional<DiscoveredReceiver> findReceiver(const std::vector<DiscoveredReceiver>& receivers, std::string_view text)
{
    std::string wanted = Text::asciiLower(text);
    for (const auto& receiver : receivers)
        if (Text::asciiLower(receiver.name) == wanted || receiver.id == text || receiver.endpoint.text() == text)
            return receiver;
    return std::nullopt;
}

}  // namespace telvane::airplay
