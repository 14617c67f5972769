// HAP pair-setup (M1-M6, once, with the PIN the TV shows) and pair-verify (M1-M4, on every new
// control connection), as TLV8 over plain HTTP. Both verify what the receiver proves: M4's
// SRP proof and M6's signature in setup, M2's identifier and signature in verify.
//
//   Hap::pinStart(c);  Credentials creds = Hap::setup(c, "0427", endpoint);
//   Bytes shared = Hap::verify(c, creds);  c.encrypt(ControlKeys::control(shared));
//
// Blocking network calls: run them on a worker thread. Throws PairingError.
#pragma once

#include "airplay/wire/Connection.h"
#include "airplay/pairing/Credentials.h"
#include "airplay/pairing/PairingError.h"
#include "airplay/pairing/Tlv8.h"

#include <optional>
#include <string>
#include <string_view>

namespace telvane::pairing::Hap {

// Where AirPlay receivers and HomeKit accessories differ in the same exchanges; the keys, the
// nonces and the framing are the same for both.
struct Peer {
    std::string contentType;
    bool appleHeaders = true;  // X-Apple-HKP and AirPlay's User-Agent
    static Peer airPlay() { return {"application/octet-stream", true}; }
    // A HomeKit accessory: no /pair-pin-start (its setup code is printed on it), TLV8 bodies
    // typed as pairing+tlv8, no X-Apple headers.
    static Peer accessory() { return {"application/pairing+tlv8", false}; }
};

// POST /pair-pin-start: the TV shows its PIN. Shared by both methods.
void pinStart(Connection& connection);
// `pin`: the TV's four digits, or an accessory's setup code as normalizeSetupCode gives it.
Credentials setup(Connection& connection, const std::string& pin, const Endpoint& endpoint,
    const Peer& peer = Peer::airPlay());
// The X25519 shared secret, from which the framing keys come.
Bytes verify(Connection& connection, const Credentials& credentials, const Peer& peer = Peer::airPlay());

// A HomeKit setup code as its SRP password: "03145154", "031 45 154" -> "031-45-154"; none
// for anything but eight digits.
std::optional<std::string> normalizeSetupCode(std::string_view text);

// Error items of an answer as a PairingError (none when the answer has no Error item).
void throwOnError(const Tlv8::Items& items, const char* step);

}  // namespace telvane::pairing::Hap
