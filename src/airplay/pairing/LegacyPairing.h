// Legacy (tvOS 10.2 style) pair-setup with a PIN, as binary plists over HTTP, and its
// pair-verify, after which the connection goes on in plain HTTP.
//
//   Hap::pinStart(c);  Credentials creds = Legacy::setup(c, "0427", endpoint);
//   Legacy::verify(c, creds);   // then GET /server-info, /play ... unencrypted
//
// Blocking network calls: run them on a worker thread. Throws PairingError.
#pragma once

#include "airplay/wire/Connection.h"
#include "airplay/pairing/Credentials.h"
#include "airplay/pairing/PairingError.h"

#include <functional>

namespace telvane::pairing::Legacy {

Credentials setup(Connection& connection, const std::string& pin, const Endpoint& endpoint);
void verify(Connection& connection, const Credentials& credentials);

// Sends one POST on the caller's own connection (the AirPlay 1 control connection) and gives
// the answer; throws IoError or ProtocolError when the connection fails.
using Poster = std::function<HttpMessage(const std::string& path, const char* contentType, const std::string& body)>;
// The same verify over such a connection.
void verify(const Poster& post, const Credentials& credentials);

// The 16-byte GCM IV of setup: SHA-512("Pair-Setup-AES-IV" | K), first 16 bytes, last byte + 1.
// None when that byte is 0xFF (how the carry goes is unknown; the caller starts over).
std::optional<Bytes> setupIv(const Bytes& sessionKey);

}  // namespace telvane::pairing::Legacy
