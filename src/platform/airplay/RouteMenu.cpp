// The route menu's entries, rebuilt when discovery or the context's route changes.
#include "platform/airplay/RouteMenu.h"

#include "support/Scheduler.h"
#include "support/Text.h"

namespace telvane::airplay {

// Builds the list of places a window can play to and routes its output context to the chosen one.
// Discovery, the context and password or refusal marks each trigger a rebuild, which merges
// typed-in and discovered receivers, finds a device object for each and notifies observers only if
// the list changed. Everything runs on the main thread.
RouteMenu::RouteMenu(std::shared_ptr<Discovery> discovery, std::shared_ptr<OutputContext> context,
    AirPlayDevice::Environment environment)
    : discovery_(std::move(discovery)), context_(std::move(context)), environment_(std::move(environment))
{
    assertMainThread();
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<Discovery> weakDiscovery = discovery_;
    // Set before the first rebuild, which hands environment_ to the devices. A routed device can
    // outlive the menu, so the callback holds weak pointers and touches `this` only while alive_
    // exists.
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

std::shared_ptr<AirPlayDevice> RouteMenu::device(const DiscoveredReceiver& receiver)
{
    // A new id gets an empty slot here, filled below.
    auto& slot = devices_[receiver.id];
    // A device whose address or name changed gets a fresh object; the route keeps the old one.
    if (!slot || !(slot->receiver().endpoint == receiver.endpoint) || slot->receiver().name != receiver.name)
        slot = AirPlayDevice::make(receiver, environment_);
    return slot;
}

void RouteMenu::rebuild()
{
    assertMainThread();
    auto routed = context_ ? context_->device() : nullptr;
    std::vector<Entry> entries;
    entries.push_back({thisComputer, nullptr, true, false, std::nullopt, routed == nullptr});
    // Manual receivers go in first, so a discovered one with the same id is dropped.
    std::vector<DiscoveredReceiver> receivers = manual_;
    if (discovery_)
        for (const auto& receiver : discovery_->receivers())
            if (!findReceiver(receivers, receiver.id))
                receivers.push_back(receiver);
    std::vector<Entry> greyed;
    for (auto receiver : receivers) {
        if (!receiver.takesVideo)
            continue;  // speakers
        if (Receivers::isMarkedRefusesURLs(receiver.id))
            receiver.unavailableReason = Receivers::refusesURLs;
        receiver.needsPassword = receiver.needsPassword || Receivers::isMarkedNeedsPassword(receiver.id);
        auto made = device(receiver);
        // Ids are compared, not pointers: the route may still hold an older object for this
        // receiver.
        Entry entry{receiver.name, made, receiver.selectable(), receiver.needsPassword, receiver.unavailableReason,
            routed && routed->id() == made->id()};
        (entry.enabled ? entries : greyed).push_back(std::move(entry));
    }
    // Greyed entries go last, each group in its own order: greyed A and usable B give This
    // Computer, B, A.
    entries.insert(entries.end(), greyed.begin(), greyed.end());
    if (entries == entries_)
        return;
    // Replaced before notifying, so observers read the new list.
    entries_ = std::move(entries);
    observers_.notify();
}

bool RouteMenu::choose(std::size_t index)
{
    assertMainThread();
    if (index >= entries_.size() || !entries_[index].enabled || !context_)
        return false;
    // Entry 0 has a null device, which takes the route back to this computer.
    context_->setDevice(entries_[index].device);
    return true;
}

void RouteMenu::addManual(const DiscoveredReceiver& receiver)
{
    // Typing in a known id again replaces the earlier receiver and moves it to the end.
    std::erase_if(manual_, [&](const auto& known) { return known.id == receiver.id; });
    manual_.push_back(receiver);
    rebuild();
}

std::optional<DiscoveredReceiver> findReceiver(const std::vector<DiscoveredReceiver>& receivers, std::string_view text)
{
    std::string wanted = Text::asciiLower(text);
    // The first match wins; only the name ignores case.
    for (const auto& receiver : receivers)
        if (Text::asciiLower(receiver.name) == wanted || receiver.id == text || receiver.endpoint.text() == text)
            return receiver;
    return std::nullopt;
}

}  // namespace telvane::airplay
