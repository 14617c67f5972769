// What the route menu, the pair command and the AirPlay session call: pair once with the PIN
// the TV shows, then open verified (and, for HAP, encrypted) control connections.
//
//   auto attempt = PairingAttempt::start(endpoint, need.method);   // the TV now shows a PIN
//   Credentials c = attempt->finish(pin, *store);                  // stored on success
//   VerifiedConnection v = openVerified(endpoint, c);              // v.connection is ready for SETUP or /play
//
// Every call blocks on the network: run it in background() or on the session's worker thread.
// Errors are PairingError (offersRepairing() tells when to offer pairing again).
#pragma once

#include "airplay/wire/Connection.h"
#include "airplay/pairing/CredentialStore.h"
#include "airplay/pairing/Credentials.h"
#include "airplay/pairing/PairingError.h"

#include <memory>
#include <optional>
#include <string>

namespace telvane::pairing {

// "427" -> "0427"; none for anything but 1-4 digits.
std::optional<std::string> normalizePin(std::string_view text);

class PairingAttempt {
public:
    // Connects and asks the TV to show its PIN.
    static std::unique_ptr<PairingAttempt> start(const Endpoint& endpoint, PairingMethod method);
    // Runs the setup with `pin` and saves the result in `store`. After a wrong PIN, call start()
    // again: the TV shows a new PIN.
    Credentials finish(const std::string& pin, CredentialStore& store);

    PairingMethod method() const { return method_; }

private:
    PairingAttempt(Endpoint endpoint, PairingMethod method, std::unique_ptr<Connection> connection)
        : endpoint_(std::move(endpoint)), method_(method), connection_(std::move(connection))
    {
    }
    Endpoint endpoint_;
    PairingMethod method_;
    std::unique_ptr<Connection> connection_;
};

struct VerifiedConnection {
    std::unique_ptr<Connection> connection;
    Bytes shared;  // HAP: the verify secret, for the event channel's keys; empty for legacy
};

// Runs pair-verify on an open connection for the stored method and (HAP) switches on
// encryption; `shared` gets the HAP verify secret (empty for legacy).
void verify(Connection& connection, const Credentials& credentials, Bytes& shared);

// Connects, runs pair-verify for the stored method and (HAP) switches on encryption.
VerifiedConnection openVerified(const Endpoint& endpoint, const Credentials& credentials, double connectTimeout = 10);

}  // namespace telvane::pairing
