// What `telvane devices` prints for each receiver, kept apart from browsing so that it can be
// checked on a list of receivers.
//
//   auto json = deviceListJson(discovery->receivers(), [&](const std::string& id) { return paired.count(id); });
//
// Plain functions; thread-safe.
#pragma once

#include "airplay/discovery/Receivers.h"
#include "airplay/pairing/Credentials.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace telvane::app {

// "needed" (wants a pairing, none stored), "paired" (one stored) or "none".
pairing::PairingState pairingStateOf(const airplay::DiscoveredReceiver& receiver, bool stored);

// One object per receiver: name, id, host, port, model, video, password, pairing.
// The text line (without its newline): name, host:port, model, video, password, pairing and why
// it is unavailable. What the receiver announced is escaped, so a name cannot add a line.
std::string deviceLine(const airplay::DiscoveredReceiver& receiver, bool stored);

nlohmann::ordered_json deviceListJson(const std::vector<airplay::DiscoveredReceiver>& receivers,
    const std::function<bool(const std::string& id)>& stored);

}  // namespace telvane::app
