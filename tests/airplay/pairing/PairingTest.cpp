// HAP and legacy pairing against the stage-2 receiver double: setup with the right and a wrong
// PIN, the receiver's refusals, proofs that do not check out, and verify with a stored and a
// forgotten pairing.
#include "airplay/pairing/CredentialStore.h"
#include "airplay/pairing/HapPairing.h"
#include "airplay/pairing/LegacyPairing.h"
#include "common/PairingDouble.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace telvane::pairing {
namespace {

using test::PairingDouble;

// The port is read from the double because each one listens on its own; the other fields are the
// same for all of them.
Endpoint endpointOf(const PairingDouble& tv) { return {"127.0.0.1", tv.port(), PairingDouble::deviceId, "Double"}; }

// Runs a whole pair-setup on a connection of its own. Asking the receiver to show its PIN comes
// first, and setup then continues on the same connection with either method. PairingError is left
// to the caller, which is why the refusal tests wrap this call in failureOf.
Credentials pair(PairingDouble& tv, PairingMethod method, const std::string& pin)
{
    auto c = Connection::open("127.0.0.1", tv.port(), 5);
    Hap::pinStart(*c);
    return method == PairingMethod::hap ? Hap::setup(*c, pin, endpointOf(tv)) : Legacy::setup(*c, pin, endpointOf(tv));
}

// Turns an expected PairingError into its kind, so that a test can compare it in one line.
// Exceptions of other types pass through and fail the test.
PairingError::Kind failureOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const PairingError& e) {
        return e.kind();
    }
    // Reached only when the work threw nothing. ADD_FAILURE records that but does not leave the
    // function, and a value has to be returned, so the kind that follows is just a filler.
    ADD_FAILURE() << "no PairingError";
    return PairingError::Kind::protocol;
}

TEST(HapPairing, SetupThenVerifySwitchesOnEncryption)
{
    PairingDouble tv({});
    test::LogCapture log;
    Credentials credentials = pair(tv, PairingMethod::hap, "0427");
    EXPECT_TRUE(credentials.complete());
    EXPECT_EQ(credentials.receiverPairingId, "DOUBLE-TV-01");
    EXPECT_EQ(credentials.deviceId, PairingDouble::deviceId);
    EXPECT_EQ(tv.seen().pairings, 1);
    EXPECT_EQ(tv.seen().pinStarts, 1);

    // Verify runs on a new connection, as it would in a later session, with nothing but the stored
    // credentials to go on.
    auto c = Connection::open("127.0.0.1", tv.port(), 5);
    Bytes shared = Hap::verify(*c, credentials);
    // The order matters: the control keys are derived from the secret that verify returns, so
    // encryption can begin only after it, and each later exchange on this connection is framed.
    c->encrypt(ControlKeys::control(shared));
    HttpMessage request;
    request.method = "GET";
    request.target = "/server-info";
    HttpMessage answer = c->exchange(request, 5);
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(std::string(answer.body.begin(), answer.body.end()).find(PairingDouble::deviceId), std::string::npos);
    // The request after verify went out framed: its text never crossed the wire in the clear.
    EXPECT_EQ(tv.wireLog().find("GET /server-info"), std::string::npos);
    // The log names the fields of each answer and not their contents, so these lines show how far
    // the exchange came.
    EXPECT_TRUE(log.contains("notice: pairing: POST /pair-setup M1 -> 200 State=2 Salt PublicKey"));
    EXPECT_TRUE(log.contains("notice: pairing: POST /pair-verify verify M3 -> 200 State=4"));
}

TEST(HapPairing, ReceiverRefusalsBecomeErrorKinds)
{
    struct Case {
        const char* name;
        PairingDouble::Options options;
        std::string pin;
        PairingError::Kind kind;
    };
    // Except in the first row the PIN is the right one, so the refusal can come only from the
    // option that is set. The first row keeps the default options and types 1111 instead.
    const Case cases[] = {
        {"wrong PIN", {}, "1111", PairingError::Kind::wrongPin},
        {"back-off", {.setupError = 3, .backOffSeconds = 30}, "0427", PairingError::Kind::backOff},
        {"endless back-off", {.setupError = 3, .backOffSeconds = 0xFFFFFFFF}, "0427", PairingError::Kind::backOff},
        {"max peers", {.setupError = 4}, "0427", PairingError::Kind::maxPeers},
        {"busy", {.setupError = 7}, "0427", PairingError::Kind::busy},
        {"bad M4 proof", {.badServerProof = true}, "0427", PairingError::Kind::receiverNotProven},
        {"bad M6 signature", {.badAccessorySignature = true}, "0427", PairingError::Kind::receiverNotProven},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairingDouble tv(c.options);
        // Starts at -1, which no case expects, so a wait that was never filled in cannot pass for
        // a real one.
        std::int64_t retryAfter = -1;
        std::string message;
        // failureOf keeps just the kind. The inner try copies the wait and the message first and
        // then throws again, so that the outer catch still sees the error.
        auto kind = failureOf([&] {
            try {
                pair(tv, PairingMethod::hap, c.pin);
            } catch (const PairingError& e) {
                retryAfter = e.retryAfter();
                message = e.userMessage();
                EXPECT_FALSE(e.userMessage().empty());
                throw;
            }
        });
        // Comparing names instead of enum values makes a failure readable, and the std::string
        // makes it a comparison of text and not of pointers.
        EXPECT_EQ(PairingError::kindName(kind), std::string(PairingError::kindName(c.kind)));
        if (c.kind == PairingError::Kind::backOff) {
            // The largest wait is 4294967295 seconds. Squeezed into a signed 32-bit integer it
            // would turn into -1, so it has to stay 64 bits wide all the way, and the message must
            // show no minus sign.
            EXPECT_EQ(retryAfter, std::int64_t{c.options.backOffSeconds});
            EXPECT_EQ(message.find('-'), std::string::npos) << message;
        }
        // Leaves out one case, the bad M6 signature: there the receiver has already accepted the
        // PIN, and it is this side that rejects its last answer. In all the others the double must
        // have kept no pairing.
        if (c.kind != PairingError::Kind::receiverNotProven || c.options.badServerProof) {
            EXPECT_EQ(tv.seen().pairings, 0);
        }
    }
}

TEST(PairingError, BackOffWaitsReadRight)
{
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // Each row picks another unit: 600 seconds read as 10 minutes, 10800 as 3 hours, and a single
    // second takes the singular. Beyond a day the number is dropped, because waiting is no longer
    // useful advice. The technical text given to the constructor does not appear in what the user
    // reads.
    for (const auto& c : {Case{0, "The Apple TV asks to wait before the next try."},
             Case{1, "The Apple TV asks to wait 1 second before the next try."},
             Case{30, "The Apple TV asks to wait 30 seconds before the next try."},
             Case{600, "The Apple TV asks to wait 10 minutes before the next try."},
             Case{3 * 3600, "The Apple TV asks to wait 3 hours before the next try."},
             Case{0xFFFFFFFF, "The Apple TV refuses further tries for more than a day. Restart it and try again."}})
        EXPECT_EQ(PairingError(PairingError::Kind::backOff, "M2: error 3", c.seconds).userMessage(), c.text);
}

TEST(HapPairing, VerifyAfterTheTvForgotOffersPairingAgain)
{
    PairingDouble tv({});
    Credentials credentials = pair(tv, PairingMethod::hap, "0427");
    // Only the receiver forgets; the credentials on this side stay complete, so the failure has to
    // come from its answer to verify.
    tv.forgetPairings();
    auto c = Connection::open("127.0.0.1", tv.port(), 5);
    try {
        Hap::verify(*c, credentials);
        FAIL() << "verify passed";
    } catch (const PairingError& e) {
        EXPECT_EQ(e.kind(), PairingError::Kind::pairingLost);
        EXPECT_TRUE(e.offersRepairing());
    }
    // A pairing with another receiver identity is refused before anything is signed.
    Credentials other = pair(tv, PairingMethod::hap, "0427");
    // The double knows this new pairing, so the changed identity is the only thing that can make
    // verify fail.
    other.receiverPairingId = "SOMEONE-ELSE";
    auto again = Connection::open("127.0.0.1", tv.port(), 5);
    EXPECT_EQ(failureOf([&] { Hap::verify(*again, other); }), PairingError::Kind::pairingLost);
}

TEST(LegacyPairing, SetupVerifyAndRefusals)
{
    PairingDouble tv({});
    Credentials credentials = pair(tv, PairingMethod::legacy, "0427");
    EXPECT_TRUE(credentials.complete());
    EXPECT_EQ(credentials.clientId.size(), 8u);
    // The double counts legacy pairings apart from HAP ones, so this also shows that the legacy
    // exchange was the one that ran.
    EXPECT_EQ(tv.seen().legacyPairings, 1);

    auto c = Connection::open("127.0.0.1", tv.port(), 5);
    // Legacy verify yields no keys for the connection, so there is no encrypt step between it and
    // the next request.
    Legacy::verify(*c, credentials);
    HttpMessage request;
    request.method = "GET";
    request.target = "/server-info";
    EXPECT_EQ(c->exchange(request, 5).status, 200);  // plain HTTP goes on

    EXPECT_EQ(failureOf([&] { pair(tv, PairingMethod::legacy, "9999"); }), PairingError::Kind::wrongPin);
    tv.forgetPairings();
    auto forgotten = Connection::open("127.0.0.1", tv.port(), 5);
    EXPECT_EQ(failureOf([&] { Legacy::verify(*forgotten, credentials); }), PairingError::Kind::pairingLost);

    PairingDouble liar({.badServerProof = true});
    EXPECT_EQ(failureOf([&] { pair(liar, PairingMethod::legacy, "0427"); }), PairingError::Kind::receiverNotProven);
}

TEST(LegacyPairing, VerifyChecksTheReceiverSignatureWithTheKeyFromSetup)
{
    test::LogCapture log;
    PairingDouble tv({});
    Credentials credentials = pair(tv, PairingMethod::legacy, "0427");
    ASSERT_EQ(credentials.receiverPublicKey.size(), 32u) << "the receiver's key from pin step 3 is kept";
    // The key has to survive being stored. If encoding dropped it, each later verify would fall
    // back to the path without a signature check.
    EXPECT_EQ(CredentialStore::decode(CredentialStore::encode(credentials))->receiverPublicKey,
        credentials.receiverPublicKey);
    auto c = Connection::open("127.0.0.1", tv.port(), 5);
    EXPECT_NO_THROW(Legacy::verify(*c, credentials));

    // Someone posing as the TV signs with a key of its own.
    PairingDouble impostor({.badLegacyVerifySignature = true});
    // Setup with this double succeeds; only its signature during verify is wrong. The refusal must
    // therefore come from checking against the key kept here.
    Credentials fooled = pair(impostor, PairingMethod::legacy, "0427");
    auto posing = Connection::open("127.0.0.1", impostor.port(), 5);
    EXPECT_EQ(failureOf([&] { Legacy::verify(*posing, fooled); }), PairingError::Kind::receiverNotProven);
    auto requests = impostor.seen().requests;
    // Setup sends no pair-verify, so the one request counted is the first step. The second would
    // carry this side's own signature, which must not go to a receiver that has not proven itself.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /pair-verify"), 1) << "no step 2 after a bad signature";

    // A pairing stored before the key was kept still works, and says what it cannot check.
    Credentials older = credentials;
    // Clearing the key gives credentials like those from an older store: still usable, but with
    // nothing to check the receiver's signature against.
    older.receiverPublicKey.clear();
    auto again = Connection::open("127.0.0.1", tv.port(), 5);
    EXPECT_NO_THROW(Legacy::verify(*again, older));
    // Flushed first, so that the lines read below include what verify has just logged.
    logger().flush();
    auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("identity cannot be checked until it is paired again") != std::string::npos;
    }));

    // So does a receiver that gives no key of its own.
    PairingDouble quiet({.legacyKeyInSetup = false});
    Credentials keyless = pair(quiet, PairingMethod::legacy, "0427");
    // Setup must leave the key empty and not fail, since verify takes an empty key as "cannot
    // check".
    EXPECT_TRUE(keyless.receiverPublicKey.empty());
    auto plain = Connection::open("127.0.0.1", quiet.port(), 5);
    EXPECT_NO_THROW(Legacy::verify(*plain, keyless));
}

TEST(LegacyPairing, SetupIvCarryIsRefused)
{
    // Find session keys whose IV ends in 0xFF and in something else; only the first is refused.
    bool sawCarry = false, sawPlain = false;
    // About one random key in 256 gives an IV that ends in 0xFF, so 4000 tries are nearly certain
    // to meet one. The loop stops as soon as both kinds have been seen.
    for (int i = 0; i < 4000 && !(sawCarry && sawPlain); ++i) {
        Bytes K = Crypto::random(40);
        // Repeats the derivation by hand to learn the byte before it is raised: the IV is the
        // first 16 bytes of this hash with 1 added to the last.
        Bytes raw = Crypto::sha512(concat(bytes("Pair-Setup-AES-IV"), K));
        auto iv = Legacy::setupIv(K);
        if (raw[15] == 0xFF) {
            EXPECT_FALSE(iv);
            sawCarry = true;
        } else {
            ASSERT_TRUE(iv);
            // A last byte of 0x3A must come out as 0x3B, with the 15 bytes before it unchanged.
            // 0xFF has no such successor without a carry, hence the refusal above.
            EXPECT_EQ((*iv)[15], raw[15] + 1);
            EXPECT_TRUE(std::equal(iv->begin(), iv->begin() + 15, raw.begin()));
            sawPlain = true;
        }
    }
    EXPECT_TRUE(sawPlain);
}

TEST(PairingNeed, MethodFromFeaturesAndFlags)
{
    struct Case {
        std::uint64_t features;
        std::uint32_t flags;
        bool required;
        PairingMethod method;
        bool supported;  // may hold a pairing even when it does not ask for one
    };
    // The last two rows have the same features and differ only in the flags: 0x8 makes pairing
    // required, 0 does not, and supported stays true in both because the features decide it.
    const Case cases[] = {
        {0x20F7, 0, false, PairingMethod::legacy, false},                      // Kodi
        {0x3C155FDE4A7FDFD5ull, 0x244, true, PairingMethod::hap, true},        // Apple TV 4K: bit 48
        {0x4A7FDFD5ull | 1ull << 27, 0x8, true, PairingMethod::legacy, true},  // legacy-era TV
        {0x4A7FDFD5ull | 1ull << 27, 0, false, PairingMethod::legacy, true},   // the same, flags unknown
    };
    for (const auto& c : cases) {
        auto need = PairingNeed::from(c.features, c.flags);
        EXPECT_EQ(need.required, c.required);
        EXPECT_EQ(need.method, c.method);
        EXPECT_EQ(need.supported, c.supported);
    }
    // The same need reads as "needed" without a stored pairing and as "paired" with one. With no
    // need and nothing stored the state is "none".
    EXPECT_STREQ(pairingStateName(pairingState(PairingNeed::from(0, 0x244), false)), "needed");
    EXPECT_STREQ(pairingStateName(pairingState(PairingNeed::from(0, 0x244), true)), "paired");
    EXPECT_STREQ(pairingStateName(pairingState(PairingNeed::from(0x20F7, 0), false)), "none");
    // The third and fourth arguments describe the receiver's access control. They are checked with
    // features and flags at zero, so that nothing else can set these two results.
    EXPECT_TRUE(PairingNeed::from(0, 0, 1).refusedByAccessControl);
    EXPECT_TRUE(PairingNeed::from(0, 0, 0, 2).unsupportedAccess);
}

}  // namespace
}  // namespace telvane::pairing
