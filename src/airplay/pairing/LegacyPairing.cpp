// The legacy pairing exchanges, each step logged with its status and the keys it saw.
#include "airplay/pairing/LegacyPairing.h"

#include "airplay/pairing/Srp.h"
#include "airplay/wire/Plist.h"
#include "support/Diagnostics.h"
#include "support/Text.h"

#include <ctime>

namespace telvane::pairing::Legacy {

namespace {

using airplay::Plist;

// Runs both legacy exchanges as POST requests: a three-step pair-setup in binary plists and a
// two-step pair-verify in raw bytes. One 32-byte seed ties them together: setup gives the receiver
// the Ed25519 public key made from it and keeps the seed in the credentials, and verify makes its
// X25519 and Ed25519 keys from that stored seed. Each step goes through post, which logs the
// answer and turns transport failures into PairingError, while setup and verify judge the status
// codes that post lets through. The order of steps is fixed, because each builds on what the one
// before gave or proved.
constexpr double stepTimeout = 25;
const char* plistType = "application/x-apple-binary-plist";

HttpMessage send(Connection& connection, const std::string& path, const char* type, const std::string& body)
{
    HttpMessage request;
    request.method = "POST";
    request.target = path;
    request.with("Content-Type", type).with("Connection", "keep-alive").with("User-Agent", "AirPlay/320.20");
    request.body = body;
    return connection.exchange(request, stepTimeout);
}

// Hands back any status except 404 and 501, so a caller must check for 200 itself before it reads
// the body.
HttpMessage post(const Poster& poster, const std::string& path, const char* name, const char* type, std::string body)
{
    HttpMessage answer;
    try {
        answer = poster(path, type, body);
    } catch (const IoError& e) {
        throw PairingError(PairingError::Kind::connection, std::string(name) + ": " + e.what());
    } catch (const ProtocolError& e) {
        throw PairingError(PairingError::Kind::protocol, std::string(name) + ": " + e.what());
    }
    std::string seen;
    // Plist steps answer in plists: one over the limits is refused before anything reads it.
    if (auto over = std::string_view(type) == plistType ? Plist::overLimits(answer.body) : std::nullopt) {
        // Logged here as well, because the throw skips the log line further down.
        logger().notice("pairing: POST " + path + " " + name + " -> " + std::to_string(answer.status)
            + ": a property list " + *over);
        throw PairingError(PairingError::Kind::protocol, std::string(name) + ": the receiver sent a property list " + *over);
    }
    // Only key names or a byte count reach the log, not the keys, proofs and sealed data in the
    // body. The 96 raw bytes of verify step 1 show up as " 96 bytes"; an empty body adds nothing.
    if (auto answerPlist = Plist::parse(answer.body); answerPlist && answerPlist->isDict())
        seen = " keys " + Text::join(answerPlist->keys(), ",");
    else if (!answer.body.empty())
        seen = " " + std::to_string(answer.body.size()) + " bytes";
    // Written before the status is judged, so a 404 or 501 leaves a line too.
    logger().notice("pairing: POST " + path + " " + name + " -> " + std::to_string(answer.status) + seen);
    if (answer.status == 501 || answer.status == 404)
        throw PairingError(PairingError::Kind::notSupported, std::string(name) + ": " + std::to_string(answer.status));
    return answer;
}

// Wraps the connection as a Poster so that both kinds of caller share the logging and error
// mapping above. Capturing by reference is enough, since the lambda is used only during this call.
HttpMessage post(Connection& connection, const std::string& path, const char* name, const char* type, std::string body)
{
    auto poster = [&connection](const std::string& target, const char* contentType, const std::string& content) {
        return send(connection, target, contentType, content);
    };
    return post(poster, path, name, type, std::move(body));
}

Bytes required(const Plist& plist, const char* key, const char* step)
{
    auto value = plist.data(key);
    if (!value)
        throw PairingError(PairingError::Kind::protocol, std::string(step) + ": no " + key);
    return *value;
}

// The label makes one secret yield unrelated hashes, so the AES key and the IV can both come from
// it.
Bytes prefix(const char* label, const Bytes& secret) { return concat(bytes(label), secret); }

}  // namespace

std::optional<Bytes> setupIv(const Bytes& sessionKey)
{
    Bytes iv = Crypto::sha512(prefix("Pair-Setup-AES-IV", sessionKey));
    // SHA-512 gives 64 bytes and the first 16 are kept. A last byte of 0x3F becomes 0x40; 0xFF
    // would wrap to 0x00 and need a carry into byte 14, so it is turned away before the addition.
    iv.resize(16);
    if (iv[15] == 0xFF)
        return std::nullopt;
    iv[15] = static_cast<std::uint8_t>(iv[15] + 1);
    return iv;
}

// Each pass of the loop is a complete exchange with a new client id and seed but the same PIN.
// Only an IV that would carry leads to another pass; every other outcome returns credentials or
// throws.
Credentials setup(Connection& connection, const std::string& pin, const Endpoint& endpoint)
{
    // A fresh seed for each try; the rare IV whose last byte would carry gets a new one.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The hex form of these eight bytes, 16 digits, is the SRP user name; the raw bytes are
        // what the credentials keep.
        Bytes clientId = Crypto::random(8);
        Bytes seed = Crypto::random(32);
        std::string user = toHex(clientId, true);

        HttpMessage first = post(connection, "/pair-setup-pin", "pin step 1", plistType,
            Plist::dict().set("method", "pin").set("user", user).toBinary());
        if (first.status != 200)
            throw PairingError(PairingError::Kind::refused, "pin step 1: status " + std::to_string(first.status));
        // A body that does not parse becomes a default Plist, so it is reported by the required
        // calls below as a missing key.
        Plist challenge = Plist::parse(first.body).value_or(Plist());
        Bytes serverPublic = required(challenge, "pk", "pin step 1");
        Bytes salt = required(challenge, "salt", "pin step 1");

        SrpClient srp(SrpClient::legacy(), user, pin, seed);
        try {
            // Server values that SRP rejects count against the receiver, not against the PIN.
            srp.setServer(salt, serverPublic);
        } catch (const CryptoError& e) {
            throw PairingError(PairingError::Kind::receiverNotProven, std::string("pin step 1: ") + e.what());
        }
        HttpMessage second = post(connection, "/pair-setup-pin", "pin step 2", plistType,
            Plist::dict().setData("pk", srp.publicKey()).setData("proof", srp.proof()).toBinary());
        if (second.status != 200)
            // What a wrong PIN answers here is not known for sure (470 is a guess): any refusal
            // of the proof counts as one.
            throw PairingError(PairingError::Kind::wrongPin, "pin step 2: status " + std::to_string(second.status));
        // Checked before the session key is put to use: only a side that holds the matching SRP
        // secret can give this proof. A missing proof is treated like a wrong one.
        auto serverProof = Plist::parse(second.body).value_or(Plist()).data("proof");
        if (!serverProof || !srp.verifyServerProof(*serverProof))
            throw PairingError(PairingError::Kind::receiverNotProven, "pin step 2: the receiver's proof does not match");

        auto iv = setupIv(srp.sessionKey());
        if (!iv) {
            logger().notice("pairing: the legacy IV would carry; starting over with a fresh key");
            continue;
        }
        // Sixteen bytes select AES-128. The session key is the same one the IV came from; only the
        // label differs.
        Bytes key = Crypto::sha512(prefix("Pair-Setup-AES-Key", srp.sessionKey()));
        key.resize(16);
        // Only the public half of the signing key is sent; the seed stays in the credentials,
        // where verify needs it to sign.
        auto sealed = Crypto::aesGcmSeal(key, *iv, Crypto::ed25519Public(seed));
        HttpMessage third = post(connection, "/pair-setup-pin", "pin step 3", plistType,
            Plist::dict().setData("epk", sealed.ciphertext).setData("authTag", sealed.tag).toBinary());
        if (third.status != 200) {
            Crypto::wipe(key);
            throw PairingError(PairingError::Kind::refused, "pin step 3: status " + std::to_string(third.status));
        }
        // The receiver answers with its own Ed25519 key, sealed the same way under the next IV;
        // verify checks its signature with that key.
        Bytes receiverKey;
        Plist answer = Plist::parse(third.body).value_or(Plist());
        auto theirSealed = answer.data("epk");
        auto theirTag = answer.data("authTag");
        if (theirSealed && theirTag) {
            // GCM must not use one IV twice under the same key, so the answer has its own: if the
            // hash ended in 0x3F, our message used 0x40 and theirs uses 0x41.
            Bytes nextIv = *iv;
            nextIv[15] = static_cast<std::uint8_t>(nextIv[15] + 1);
            try {
                receiverKey = Crypto::aesGcmOpen(key, nextIv, *theirSealed, *theirTag);
            } catch (const CryptoError& e) {
                Crypto::wipe(key);
                throw PairingError(PairingError::Kind::receiverNotProven, std::string("pin step 3: ") + e.what());
            }
            // verify takes any stored length other than 32 to mean that there is no receiver key,
            // so an odd length has to stop here instead of being saved.
            if (receiverKey.size() != 32) {
                Crypto::wipe(key);
                throw PairingError(PairingError::Kind::protocol,
                    "pin step 3: a receiver key of " + std::to_string(receiverKey.size()) + " bytes");
            }
        } else {
            logger().notice("pairing: " + endpoint.deviceId + " gave no key of its own in pin step 3; its identity "
                            "cannot be checked when verifying");
        }
        Crypto::wipe(key);

        Credentials credentials;
        credentials.method = PairingMethod::legacy;
        credentials.deviceId = endpoint.deviceId;
        credentials.deviceName = endpoint.name;
        credentials.clientId = clientId;
        credentials.seed = seed;
        credentials.receiverPublicKey = receiverKey;
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char text[32];
        // The text takes 20 characters and a terminator, which fits the 32 bytes; the literal Z is
        // right because gmtime_r gives UTC.
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
        credentials.pairedAt = text;
        logger().notice("pairing: legacy pair-setup done with " + endpoint.deviceId);
        return credentials;
    }
    // Reached only when all four attempts met an IV that would carry, at odds of about 1 in 256
    // each.
    throw PairingError(PairingError::Kind::protocol, "legacy pair-setup: no usable key after several tries");
}

void verify(Connection& connection, const Credentials& credentials)
{
    auto poster = [&connection](const std::string& target, const char* contentType, const std::string& content) {
        return send(connection, target, contentType, content);
    };
    verify(poster, credentials);
}

// `connection` is a Poster here, so the calls below pick the first post overload. Any status but
// 200 that post lets through becomes pairingLost, one of the kinds for which offersRepairing() is
// true.
void verify(const Poster& connection, const Credentials& credentials)
{
    if (credentials.method != PairingMethod::legacy || !credentials.complete())
        throw PairingError(PairingError::Kind::notPaired, "no legacy pairing stored for " + credentials.deviceId);
    const Bytes& seed = credentials.seed;
    Bytes ourX = Crypto::x25519Public(seed);
    Bytes ourEd = Crypto::ed25519Public(seed);
    // The body of step 1 is 4 + 32 + 32 = 68 bytes; step 2 sends four zero bytes and a 64-byte
    // signature, also 68.
    Bytes header{1, 0, 0, 0};
    HttpMessage first = post(connection, "/pair-verify", "verify step 1", "application/octet-stream",
        asString(concat(header, ourX, ourEd)));
    if (first.status != 200)
        throw PairingError(PairingError::Kind::pairingLost, "verify step 1: status " + std::to_string(first.status));
    // 96 is a 32-byte X25519 key and a 64-byte signature. The check must come before the split,
    // which would run past the end of a shorter body.
    if (first.body.size() != 96)
        throw PairingError(PairingError::Kind::protocol,
            "verify step 1: " + std::to_string(first.body.size()) + " bytes instead of 96");
    Bytes theirX(first.body.begin(), first.body.begin() + 32);
    Bytes theirRest(first.body.begin() + 32, first.body.end());
    Bytes shared;
    try {
        shared = Crypto::x25519Shared(seed, theirX);
    } catch (const CryptoError& e) {
        throw PairingError(PairingError::Kind::receiverNotProven, std::string("verify step 1: ") + e.what());
    }
    Bytes key = Crypto::sha512(prefix("Pair-Verify-AES-Key", shared));
    Bytes iv = Crypto::sha512(prefix("Pair-Verify-AES-IV", shared));
    key.resize(16);
    iv.resize(16);
    // One stream serves both signatures in turn: theirs takes the first 64 bytes of key stream and
    // ours the next 64. Theirs is therefore decrypted even when there is no stored key to check it
    // with; skipping that would shift our signature to the wrong position.
    Crypto::AesCtr stream(key, iv);
    // Their part is their signature over both X25519 keys (theirs first), in the same key stream.
    Bytes theirSignature = stream.apply(theirRest);
    if (credentials.receiverPublicKey.size() == 32) {
        if (!Crypto::ed25519Verify(credentials.receiverPublicKey, concat(theirX, ourX), theirSignature)) {
            Crypto::wipe(key);
            Crypto::wipe(shared);
            throw PairingError(PairingError::Kind::receiverNotProven,
                "verify step 1: the signature does not match the key " + credentials.deviceId + " gave when paired");
        }
    } else {
        logger().notice("pairing: the pairing with " + credentials.deviceId + " holds no key of the receiver; its "
                        "identity cannot be checked until it is paired again");
    }
    // Each side signs with its own X25519 key first, so this order is the reverse of the one
    // checked above. The receiver can check it with the Ed25519 key it got in setup step 3.
    Bytes signature = stream.apply(Crypto::ed25519Sign(seed, concat(ourX, theirX)));
    Crypto::wipe(key);
    Crypto::wipe(shared);
    Bytes zero{0, 0, 0, 0};
    HttpMessage second =
        post(connection, "/pair-verify", "verify step 2", "application/octet-stream", asString(concat(zero, signature)));
    if (second.status != 200)
        throw PairingError(PairingError::Kind::pairingLost, "verify step 2: status " + std::to_string(second.status));
    logger().notice("pairing: legacy pair-verify done with " + credentials.deviceId);
}

}  // namespace telvane::pairing::Legacy
