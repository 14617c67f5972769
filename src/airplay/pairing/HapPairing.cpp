// The HAP pairing exchanges, each step logged with its status and the item types it saw.
#include "airplay/pairing/HapPairing.h"

#include "airplay/pairing/Srp.h"
#include "support/Diagnostics.h"
#include "support/Text.h"

#include <chrono>
#include <ctime>

namespace telvane::pairing::Hap {

namespace {

constexpr double stepTimeout = 25;  // the first request may wake a sleeping TV

// Builds the POST shared by the setup and verify steps. The peer supplies the content type and
// decides whether the two Apple-specific headers are sent.
HttpMessage pairingRequest(const std::string& path, const Bytes& body, const Peer& peer)
{
    HttpMessage request;
    request.method = "POST";
    request.target = path;
    request.with("Content-Type", peer.contentType);
    if (peer.appleHeaders)
        request.with("X-Apple-HKP", "3");
    request.with("Connection", "keep-alive");
    if (peer.appleHeaders)
        request.with("User-Agent", "AirPlay/320.20");
    request.body = asString(body);
    return request;
}

// Runs one request and answer of an exchange and returns the decoded items, so callers only see an
// answer with status 200 and no error item. Every failure handled here leaves as a PairingError
// whose text starts with the step name, and its kind tells the caller how to react.
Tlv8::Items step(Connection& connection, const std::string& path, const char* name, const Tlv8::Items& items,
    const Peer& peer)
{
    HttpMessage answer;
    try {
        answer = connection.exchange(pairingRequest(path, Tlv8::encode(items), peer), stepTimeout);
    } catch (const IoError& e) {
        throw PairingError(PairingError::Kind::connection, std::string(name) + ": " + e.what());
    } catch (const ProtocolError& e) {
        throw PairingError(PairingError::Kind::protocol, std::string(name) + ": " + e.what());
    }
    Tlv8::Items decoded;
    try {
        decoded = Tlv8::decode(bytes(answer.body));
    } catch (const std::invalid_argument&) {
        logger().notice("pairing: POST " + path + " " + name + " -> " + std::to_string(answer.status) +
                        " (not TLV8, " + std::to_string(answer.body.size()) + " bytes)");
        throw PairingError(PairingError::Kind::protocol, std::string(name) + ": the answer is not TLV8");
    }
    logger().notice("pairing: POST " + path + " " + name + " -> " + std::to_string(answer.status) + " " +
                    Tlv8::describe(decoded));
    // These two statuses have kinds of their own and are tested before the error item, so a 470
    // becomes pairingLost whatever the body says.
    if (answer.status == 501)
        throw PairingError(PairingError::Kind::notSupported, std::string(name) + ": 501");
    if (answer.status == 470)
        throw PairingError(PairingError::Kind::pairingLost, std::string(name) + ": 470");
    // The error item is read before the general status test because it is more specific: a busy
    // error sent with status 503 is reported as busy, not as refused. It also catches an error
    // sent with status 200.
    throwOnError(decoded, name);
    if (answer.status != 200)
        throw PairingError(PairingError::Kind::refused, std::string(name) + ": status " + std::to_string(answer.status));
    return decoded;
}

// Returns a reference into items, not a copy, so the item list must outlive the result. A missing
// item is a protocol error naming the step and the item.
const Bytes& require(const Tlv8::Items& items, std::uint8_t type, const char* step, const char* what)
{
    const Bytes* found = Tlv8::find(items, type);
    if (!found)
        throw PairingError(PairingError::Kind::protocol, std::string(step) + ": no " + what);
    return *found;
}

// The State item must be exactly one byte holding the expected step number. This keeps an answer
// that belongs to another step from being processed as this one.
void expectState(const Tlv8::Items& items, std::uint8_t state, const char* step)
{
    const Bytes& value = require(items, Tlv8::state, step, "State");
    if (value.size() != 1 || value[0] != state)
        throw PairingError(PairingError::Kind::protocol, std::string(step) + ": unexpected State");
}

std::string nowIso()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the local struct, so calls on several threads do not share the static buffer
    // that gmtime uses.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Decrypts and authenticates a sealed item. The key comes from the exchange's shared secret, so a
// failed open means the sender has not shown that it holds the same secret, hence
// receiverNotProven and not protocol.
Bytes open(const Bytes& key, const char* nonce, const Bytes& sealed, const char* step)
{
    try {
        return Crypto::chachaOpen(key, Crypto::nonceLabel(nonce), sealed);
    } catch (const CryptoError&) {
        throw PairingError(PairingError::Kind::receiverNotProven, std::string(step) + ": cannot decrypt");
    }
}

}  // namespace

// Turns an error item into the matching PairingError and returns quietly when there is none. Codes
// without a case of their own become refused, with the number kept in the text.
void throwOnError(const Tlv8::Items& items, const char* step)
{
    const Bytes* error = Tlv8::find(items, Tlv8::error);
    if (!error)
        return;
    // An error item with no value is still an error; it is read as code 0.
    int code = error->empty() ? 0 : (*error)[0];
    std::string detail = std::string(step) + ": error " + std::to_string(code);
    using Kind = PairingError::Kind;
    switch (code) {
    case Tlv8::authentication:
        throw PairingError(Kind::wrongPin, detail);
    case Tlv8::backOffError: {
        // Little-endian, unsigned; more than four bytes of it is as long as four can say.
        std::uint64_t seconds = 0;
        // For example, bytes 2C 01 give 44 + 256 = 300 seconds. A nonzero fifth byte pins the
        // result at 4294967295, and zero bytes after it leave that unchanged. Without a back-off
        // item the wait is 0.
        if (const Bytes* wait = Tlv8::find(items, Tlv8::backOff))
            for (size_t i = 0; i < wait->size(); ++i)
                seconds = i < 4 ? seconds | std::uint64_t{(*wait)[i]} << (8 * i)
                                : ((*wait)[i] ? 0xFFFFFFFFu : seconds);
        throw PairingError(Kind::backOff, detail, static_cast<std::int64_t>(seconds));
    }
    case Tlv8::maxPeers:
        throw PairingError(Kind::maxPeers, detail);
    case Tlv8::maxTries:
        throw PairingError(Kind::maxTries, detail);
    case Tlv8::unavailable:
        throw PairingError(Kind::unavailable, detail);
    case Tlv8::busy:
        throw PairingError(Kind::busy, detail);
    default:
        throw PairingError(Kind::refused, detail);
    }
}

// Sends the pin start request, which has no body and no TLV8 answer, so the status alone decides
// the outcome and step is not used.
void pinStart(Connection& connection)
{
    HttpMessage request;
    request.method = "POST";
    request.target = "/pair-pin-start";
    request.with("Connection", "keep-alive").with("User-Agent", "AirPlay/320.20");
    HttpMessage answer;
    try {
        answer = connection.exchange(request, stepTimeout);
    } catch (const IoError& e) {
        throw PairingError(PairingError::Kind::connection, std::string("pin start: ") + e.what());
    } catch (const ProtocolError& e) {
        throw PairingError(PairingError::Kind::protocol, std::string("pin start: ") + e.what());
    }
    logger().notice("pairing: POST /pair-pin-start -> " + std::to_string(answer.status));
    // Here a 404 also counts as not supported, whereas in step a 404 without an error item is
    // refused.
    if (answer.status == 501 || answer.status == 404)
        throw PairingError(PairingError::Kind::notSupported, "pin start: " + std::to_string(answer.status));
    if (answer.status != 200)
        throw PairingError(PairingError::Kind::refused, "pin start: status " + std::to_string(answer.status));
}

// Accepts a code typed with or without separators and returns it in one form: "12345678" and "123
// 45 678" both become "123-45-678". Any other character, or a digit count other than eight, gives
// nullopt.
std::optional<std::string> normalizeSetupCode(std::string_view text)
{
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c != '-' && c != ' ' && c != '\n' && c != '\r' && c != '\t')
            return std::nullopt;
    }
    if (digits.size() != 8)
        return std::nullopt;
    return digits.substr(0, 3) + "-" + digits.substr(3, 2) + "-" + digits.substr(5);
}

// Pairs for the first time in three round trips. M1 to M4 prove through SRP that both sides know
// the pin; M5 and M6 then swap signed long-term keys, encrypted under a key derived from the SRP
// session key. Credentials are returned only after the receiver's signature has been checked.
// Nothing is stored here; that is left to the caller.
Credentials setup(Connection& connection, const std::string& pin, const Endpoint& endpoint, const Peer& peer)
{
    auto m2 = step(connection, "/pair-setup", "M1", {{Tlv8::state, {1}}, {Tlv8::method, {0}}}, peer);
    expectState(m2, 2, "M2");
    // salt and serverPublic refer into m2, which has to stay alive until setServer has used them.
    const Bytes& salt = require(m2, Tlv8::salt, "M2", "Salt");
    const Bytes& serverPublic = require(m2, Tlv8::publicKey, "M2", "PublicKey");

    SrpClient srp(SrpClient::hap(), "Pair-Setup", pin, Crypto::random(32));
    try {
        // The proof sent in M3 depends on the receiver's salt and public key, so this must come
        // before srp.proof().
        srp.setServer(salt, serverPublic);
    } catch (const CryptoError& e) {
        throw PairingError(PairingError::Kind::receiverNotProven, std::string("M2: ") + e.what());
    }
    auto m4 = step(connection, "/pair-setup", "M3",
        {{Tlv8::state, {3}}, {Tlv8::publicKey, srp.publicKey()}, {Tlv8::proof, srp.proof()}}, peer);
    expectState(m4, 4, "M4");
    // Checked before our identity is created or sent: a receiver that cannot prove knowledge of
    // the pin never gets M5. An authentication error in M4 has already been thrown as wrongPin by
    // step.
    if (!srp.verifyServerProof(require(m4, Tlv8::proof, "M4", "Proof")))
        throw PairingError(PairingError::Kind::receiverNotProven, "M4: the receiver's SRP proof does not match");

    Credentials credentials;
    credentials.method = PairingMethod::hap;
    credentials.deviceId = endpoint.deviceId;
    credentials.deviceName = endpoint.name;
    // Each setup makes a new pairing id and a new seed, so every pairing has its own identity. The
    // seed stays here and only the public key derived from it is sent.
    credentials.pairingId = Text::randomUuid();
    credentials.seed = Crypto::random(32);
    Bytes ourPublic = Crypto::ed25519Public(credentials.seed);
    const Bytes& K = srp.sessionKey();
    // Each use gets its own key from the same session key through different salt and info labels.
    // The labels and the 32-byte length must match the receiver's, or its checks fail.
    Bytes signKey = Crypto::hkdf("SHA512", K, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info", 32);
    Bytes id = bytes(credentials.pairingId);
    // The order signKey, id, public key is part of what is signed, and the receiver rebuilds the
    // same bytes. Including signKey ties the signature to this SRP session.
    Bytes signature = Crypto::ed25519Sign(credentials.seed, concat(signKey, id, ourPublic));
    Bytes inner = Tlv8::encode({{Tlv8::identifier, id}, {Tlv8::publicKey, ourPublic}, {Tlv8::signature, signature}});
    Bytes encryptKey = Crypto::hkdf("SHA512", K, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info", 32);
    Bytes sealed = Crypto::chachaSeal(encryptKey, Crypto::nonceLabel("PS-Msg05"), inner);
    auto m6 = step(connection, "/pair-setup", "M5", {{Tlv8::state, {5}}, {Tlv8::encryptedData, sealed}}, peer);
    expectState(m6, 6, "M6");

    Tlv8::Items accessory;
    try {
        // M6 is opened with the key that sealed M5, but under its own nonce label, since one key
        // must not be used twice with the same nonce.
        accessory = Tlv8::decode(open(encryptKey, "PS-Msg06", require(m6, Tlv8::encryptedData, "M6", "EncryptedData"), "M6"));
    } catch (const std::invalid_argument&) {
        throw PairingError(PairingError::Kind::protocol, "M6: the sealed part is not TLV8");
    }
    logger().notice("pairing: M6 sealed part holds " + Tlv8::describe(accessory));
    const Bytes& theirId = require(accessory, Tlv8::identifier, "M6", "Identifier");
    const Bytes& theirPublic = require(accessory, Tlv8::publicKey, "M6", "PublicKey");
    const Bytes& theirSignature = require(accessory, Tlv8::signature, "M6", "Signature");
    Bytes accessoryKey =
        Crypto::hkdf("SHA512", K, "Pair-Setup-Accessory-Sign-Salt", "Pair-Setup-Accessory-Sign-Info", 32);
    // The public key arrives in the same message as its signature, so this shows that the receiver
    // holds the matching private key. The trust in it comes from accessoryKey, which depends on
    // the pin-proven session.
    if (!Crypto::ed25519Verify(theirPublic, concat(accessoryKey, theirId, theirPublic), theirSignature))
        throw PairingError(PairingError::Kind::receiverNotProven, "M6: the receiver's signature does not verify");
    credentials.receiverPublicKey = theirPublic;
    credentials.receiverPairingId.assign(theirId.begin(), theirId.end());
    credentials.pairedAt = nowIso();
    // encryptKey serves both M5 and M6, so the wiping waits until both are done.
    Crypto::wipe(signKey);
    Crypto::wipe(encryptKey);
    Crypto::wipe(accessoryKey);
    logger().notice("pairing: HAP pair-setup done with " + endpoint.deviceId);
    return credentials;
}

// Proves a stored pairing on a new connection in two round trips: both sides exchange one-time
// X25519 keys and sign them with their long-term keys. Returns the raw shared secret, not the key
// derived below, which only protects the handshake messages.
Bytes verify(Connection& connection, const Credentials& credentials, const Peer& peer)
{
    if (credentials.method != PairingMethod::hap || !credentials.complete())
        throw PairingError(PairingError::Kind::notPaired, "no HAP pairing stored for " + credentials.deviceId);
    Bytes ephemeral = Crypto::random(32);
    Bytes ourPublic = Crypto::x25519Public(ephemeral);
    Tlv8::Items m2;
    try {
        m2 = step(connection, "/pair-verify", "verify M1", {{Tlv8::state, {1}}, {Tlv8::publicKey, ourPublic}}, peer);
    } catch (const PairingError& e) {
        // An error on the first verify step means the receiver no longer knows us.
        if (e.kind() == PairingError::Kind::refused || e.kind() == PairingError::Kind::wrongPin)
            throw PairingError(PairingError::Kind::pairingLost, e.what());
        throw;
    }
    expectState(m2, 2, "verify M2");
    const Bytes& theirPublic = require(m2, Tlv8::publicKey, "verify M2", "PublicKey");
    Bytes shared;
    try {
        shared = Crypto::x25519Shared(ephemeral, theirPublic);
    } catch (const CryptoError& e) {
        throw PairingError(PairingError::Kind::receiverNotProven, std::string("verify M2: ") + e.what());
    }
    Bytes key = Crypto::hkdf("SHA512", shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info", 32);
    Tlv8::Items inner;
    try {
        inner = Tlv8::decode(open(key, "PV-Msg02", require(m2, Tlv8::encryptedData, "verify M2", "EncryptedData"),
            "verify M2"));
    } catch (const std::invalid_argument&) {
        throw PairingError(PairingError::Kind::protocol, "verify M2: the sealed part is not TLV8");
    }
    const Bytes& theirId = require(inner, Tlv8::identifier, "verify M2", "Identifier");
    const Bytes& theirSignature = require(inner, Tlv8::signature, "verify M2", "Signature");
    // Another identity means that this is not the receiver the credentials were made with, or that
    // it has a new identity since; either way the pairing has to be made again.
    if (std::string(theirId.begin(), theirId.end()) != credentials.receiverPairingId)
        throw PairingError(PairingError::Kind::pairingLost, "verify M2: the receiver has another pairing identity");
    // The signature is checked against the key stored at setup, not one from this answer. It
    // covers both one-time keys, theirs first, so a signature from an earlier connection does not
    // fit.
    if (!Crypto::ed25519Verify(credentials.receiverPublicKey, concat(theirPublic, theirId, ourPublic), theirSignature))
        throw PairingError(PairingError::Kind::pairingLost, "verify M2: the receiver's signature does not verify");

    Bytes id = bytes(credentials.pairingId);
    // This mirrors the receiver's signature with our key first: ourPublic, id, theirPublic.
    // Swapping the order would make the receiver reject M3.
    Bytes signature = Crypto::ed25519Sign(credentials.seed, concat(ourPublic, id, theirPublic));
    Bytes sealed = Crypto::chachaSeal(key, Crypto::nonceLabel("PV-Msg03"),
        Tlv8::encode({{Tlv8::identifier, id}, {Tlv8::signature, signature}}));
    // The receiver judges our signature only now, so a refusal at this step also means that it no
    // longer accepts the pairing, and it is translated as for M1.
    try {
        auto m4 = step(connection, "/pair-verify", "verify M3", {{Tlv8::state, {3}}, {Tlv8::encryptedData, sealed}}, peer);
        expectState(m4, 4, "verify M4");
    } catch (const PairingError& e) {
        if (e.kind() == PairingError::Kind::refused || e.kind() == PairingError::Kind::wrongPin)
            throw PairingError(PairingError::Kind::pairingLost, e.what());
        throw;
    }
    // The handshake key and the one-time private key have no further use; shared is kept because
    // it is the result.
    Crypto::wipe(key);
    Crypto::wipe(ephemeral);
    logger().notice("pairing: HAP pair-verify done with " + credentials.deviceId);
    return shared;
}

}  // namespace telvane::pairing::Hap
