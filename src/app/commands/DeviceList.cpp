// The device list's text lines and JSON.
#include "app/commands/DeviceList.h"

#include "support/Text.h"

namespace telvane::app {

// Turns a discovered receiver into one text line or one JSON object. Both take their pairing word
// from pairingStateOf, which combines the announced features and flags with whether a pairing is
// stored, so the two outputs agree. Nothing here looks up stored pairings; the caller passes that
// in as a bool or a callback.
pairing::PairingState pairingStateOf(const airplay::DiscoveredReceiver& receiver, bool stored)
{
    pairing::PairingNeed need = pairing::PairingNeed::from(receiver.features, receiver.flags);
    // The AirPlay 2 path wants a pairing even when the flags do not say so.
    need.required = need.required || receiver.needsPairing;
    return pairing::pairingState(need, stored);
}

std::string deviceLine(const airplay::DiscoveredReceiver& receiver, bool stored)
{
    // An empty model prints as "?" so that the columns after it keep their places.
    std::string line = receiver.name + "  " + receiver.endpoint.text() + "  " +
        (receiver.model.empty() ? "?" : receiver.model) + "  " + (receiver.takesVideo ? "video" : "no video");
    if (receiver.needsPassword)
        line += "  password";
    auto state = pairingStateOf(receiver, stored);
    if (state != pairing::PairingState::none)
        line += state == pairing::PairingState::paired ? "  paired" : "  needs pairing";
    if (receiver.unavailableReason)
        line += "  (" + *receiver.unavailableReason + ")";
    // Escaping comes last, over the finished line, so it covers name, model and reason alike.
    return Text::printable(line);
}

nlohmann::ordered_json deviceListJson(const std::vector<airplay::DiscoveredReceiver>& receivers,
    const std::function<bool(const std::string& id)>& stored)
{
    // Created as an array so that no receivers gives [] and not null.
    auto list = nlohmann::ordered_json::array();
    for (const auto& receiver : receivers)
        list.push_back({{"name", receiver.name}, {"id", receiver.id}, {"host", receiver.endpoint.host},
            {"port", receiver.endpoint.port}, {"model", receiver.model}, {"video", receiver.takesVideo},
            {"password", receiver.needsPassword},
            {"pairing", pairing::pairingStateName(pairingStateOf(receiver, stored(receiver.id)))}});
    return list;
}

}  // namespace telvane::app
