// Pairing attempts and verified connections.
#include "airplay/pairing/Pairing.h"

#include "airplay/pairing/HapPairing.h"
#include "airplay/pairing/LegacyPairing.h"
#include "support/Diagnostics.h"

namespace telvane::pairing {

// Turns a typed PIN and an endpoint into stored credentials, and stored credentials into a
// verified connection. PairingAttempt::start opens the connection and has the PIN shown, and
// finish runs the setup on that same connection; openVerified opens a new one and passes it to
// verify. Both finish and verify choose the Hap or Legacy exchange by the pairing method.
std::optional<std::string> normalizePin(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    // The length check above keeps the subtraction from going below zero; "7" gets three zeros and
    // becomes "0007".
    return std::string(4 - text.size(), '0') + std::string(text);
}

namespace {
std::unique_ptr<Connection> connect(const Endpoint& endpoint, double timeout)
{
    try {
        return Connection::open(endpoint.host, endpoint.port, timeout);
    } catch (const IoError& e) {
        throw PairingError(PairingError::Kind::connection, e.what());
    }
}
}  // namespace

std::unique_ptr<PairingAttempt> PairingAttempt::start(const Endpoint& endpoint, PairingMethod method)
{
    logger().notice("pairing: start " + std::string(methodName(method)) + " pair-setup with " + endpoint.deviceId +
                    " at " + endpoint.host + ":" + std::to_string(endpoint.port));
    auto connection = connect(endpoint, 10);
    Hap::pinStart(*connection);
    return std::unique_ptr<PairingAttempt>(new PairingAttempt(endpoint, method, std::move(connection)));
}

Credentials PairingAttempt::finish(const std::string& pin, CredentialStore& store)
{
    if (!connection_)
        throw PairingError(PairingError::Kind::protocol, "this pairing attempt is over; start a new one");
    // Taken out of the member before anything can fail, so an attempt works once: even a malformed
    // PIN uses it up, and the connection closes when this function ends.
    auto connection = std::move(connection_);
    auto normalized = normalizePin(pin);
    if (!normalized)
        throw PairingError(PairingError::Kind::wrongPin, "the PIN is not 4 digits");
    Credentials credentials = method_ == PairingMethod::hap ? Hap::setup(*connection, *normalized, endpoint_)
                                                            : Legacy::setup(*connection, *normalized, endpoint_);
    // The exchange with the receiver is already complete here. If saving fails, the new
    // credentials are dropped and pairing has to be done again.
    try {
        store.save(credentials);
    } catch (const CredentialStoreError& e) {
        throw PairingError(PairingError::Kind::refused, std::string("paired, but cannot keep the pairing: ") + e.what());
    }
    logger().notice("pairing: stored the pairing with " + endpoint_.deviceId + " in " + store.where());
    return credentials;
}

void verify(Connection& connection, const Credentials& credentials, Bytes& shared)
{
    if (credentials.method == PairingMethod::hap) {
        shared = Hap::verify(connection, credentials);
        // Must follow Hap::verify, whose own messages travel in plain HTTP and whose result the
        // keys are made from.
        connection.encrypt(ControlKeys::control(shared));
        logger().notice("pairing: the control connection to " + credentials.deviceId + " is encrypted");
    } else {
        Legacy::verify(connection, credentials);
        // Removes any secret the caller's variable still held from before.
        shared.clear();
    }
}

VerifiedConnection openVerified(const Endpoint& endpoint, const Credentials& credentials, double connectTimeout)
{
    VerifiedConnection verified;
    verified.connection = connect(endpoint, connectTimeout);
    verify(*verified.connection, credentials, verified.shared);
    return verified;
}

}  // namespace telvane::pairing
