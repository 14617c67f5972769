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

namespace telvane::pairing::Hap {

// POST /pair-pin-start: the TV shows its PIN. Shared by both methods.
void pinStart(Connection& connection);
Credentials setup(Connection& connection, const std::string& pin, const Endpoint& endpoint);
// The X25519 shared secret, from which the framing keys come.
Bytes verify(Connection& connection, const Credentials& credentials);

// Error items of an answer as a PairingError (none when the answer has no Error item).
void throwOnError(const Tlv8::Items& items, const char* step);

}  // namespace telvane::pairing::Hap
