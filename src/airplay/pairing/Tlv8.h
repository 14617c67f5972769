// TLV8, the type-length-value encoding of HAP pairing messages. A value over 255 bytes goes
// out as consecutive items of the same type, which the reader joins again.
//
//   Bytes body = Tlv8::encode({{Tlv8::state, {1}}, {Tlv8::method, {0}}});
//   Tlv8::Items items = Tlv8::decode(answer);   const Bytes* salt = Tlv8::find(items, Tlv8::salt);
//
// Pure functions; thread-safe.
#pragma once

#include "airplay/wire/Crypto.h"

#include <string>
#include <utility>
#include <vector>

namespace telvane::pairing::Tlv8 {

enum Type : std::uint8_t {
    method = 0,
    identifier = 1,
    salt = 2,
    publicKey = 3,
    proof = 4,
    encryptedData = 5,
    state = 6,
    error = 7,
    backOff = 8,
    signature = 10,
    fragmentData = 12,
    fragmentLast = 13,
    name = 0x11,
    flags = 0x13,
};

enum Error : std::uint8_t {
    unknown = 1,
    authentication = 2,
    backOffError = 3,
    maxPeers = 4,
    maxTries = 5,
    unavailable = 6,
    busy = 7,
};

using Items = std::vector<std::pair<std::uint8_t, Bytes>>;

Bytes encode(const Items& items);
// Throws std::invalid_argument on a truncated item.
Items decode(const Bytes& data);
// The first item of `type`, or null.
const Bytes* find(const Items& items, std::uint8_t type);
// "State Salt PublicKey": the types present, for log lines (never the values).
std::string describe(const Items& items);

}  // namespace telvane::pairing::Tlv8
