// What a DNS-SD record of `_airplay._tcp` says about a receiver, and what Telvane can do with
// it: TXT parsing, merging the records of one device, and the classification that drives the
// route menu (video receivers first, speakers not listed, greyed devices with their reason).
//
//   auto devices = Receivers::merge(records);   // one entry per device id, video receivers first
//
// Plain values and functions; thread-safe.
#pragma once

#include "airplay/wire/Socket.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvane::airplay {

// One resolved record: an instance on one interface and protocol.
struct ServiceRecord {
    int interfaceIndex = 0;
    int protocol = 0;  // 0 IPv4, 1 IPv6 (Avahi's numbering)
    std::string instance;
    std::string address;  // numeric; IPv6 link-local with its %scope
    std::uint16_t port = 0;
    // TXT keys in lower case; a key without '=' has no value.
    std::map<std::string, std::optional<std::string>> txt;
    bool operator==(const ServiceRecord&) const = default;
};

struct DiscoveredReceiver {
    std::string name;
    std::string id;  // deviceid upper-cased, else the instance name
    Endpoint endpoint;
    std::string model;
    std::uint64_t features = 0;
    std::uint32_t flags = 0;
    bool takesVideo = false;      // features bit 0 or 49
    bool needsPassword = false;   // pw=true or flag 0x80 (Kodi only tells with a 401)
    bool needsPairing = false;    // pairing or the AirPlay 2 path: plays only over a stored pairing
    // Why it is listed greyed; none when it can be chosen.
    std::optional<std::string> unavailableReason;

    bool selectable() const { return takesVideo && !unavailableReason; }
    bool operator==(const DiscoveredReceiver&) const = default;
};

namespace Receivers {

inline constexpr const char* refusesURLs = "does not take video URLs";
inline constexpr const char* needsPairing = "needs pairing";
inline constexpr const char* pairingRefused =
    "pairing refused: set AirPlay \u2192 Allow Access on the TV to \u201cEveryone\u201d or \u201cAnyone on the Same Network\u201d";
inline constexpr const char* currentUserOnly = "allows only its current user (not supported)";

// "0xLLLLLLLL" or "0xLLLLLLLL,0xHHHHHHHH": the first word is the low half. None when invalid.
std::optional<std::uint64_t> parseFeatures(std::string_view text);
// Classifies one record (none when it cannot be reached).
std::optional<DiscoveredReceiver> classify(const ServiceRecord& record);
// Merges records by device id (preferring an IPv4 address), classifies them, and orders them:
// video receivers that can be chosen first, then greyed ones, then those without video; by
// name within each group.
std::vector<DiscoveredReceiver> merge(const std::vector<ServiceRecord>& records);
// From a /server-info answer (manual HOST:PORT): deviceid, features, model.
DiscoveredReceiver fromServerInfo(const Endpoint& endpoint, std::string_view body);

// Devices that answered 404 to /play: greyed as refusesURLs until the program ends. Thread-safe.
void markRefusesURLs(const std::string& id);
bool isMarkedRefusesURLs(const std::string& id);
// Devices that asked for a password at run time (Kodi advertises none): shown with a lock.
void markNeedsPassword(const std::string& id);
bool isMarkedNeedsPassword(const std::string& id);
// Devices that answered 403 to a plain /play (tvOS 10.2 and later without a pairing flag): they
// pair from then on.
void markNeedsPairing(const std::string& id);
bool isMarkedNeedsPairing(const std::string& id);

}  // namespace Receivers

// Asks HOST:PORT for /server-info as senders do (with a session id and the usual headers; some
// receivers answer nothing else) and classifies it. A receiver that asks for a password there
// gets what `passwords` gives (`refused`: the last one was wrong); without it, that is an error.
// Blocking (at most `seconds`); any thread.
std::optional<DiscoveredReceiver> probeReceiver(const Endpoint& endpoint, double seconds, std::string& error,
    std::function<std::optional<std::string>(bool refused)> passwords = {});

}  // namespace telvane::airplay
