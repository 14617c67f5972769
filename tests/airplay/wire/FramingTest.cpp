// The encrypted framing in both directions against the receiver double's own framing, and TLV8.
#include "airplay/pairing/HapPairing.h"
#include "common/PairingDouble.h"
#include "airplay/wire/SecureFraming.h"
#include "airplay/pairing/Tlv8.h"

#include <gtest/gtest.h>

namespace telvane::pairing {
namespace {

struct Keys {
    // Has to stay above sender: members are initialised in order of declaration, and the control
    // keys are derived from this secret.
    Bytes shared = Crypto::random(32);
    ControlKeys sender = ControlKeys::control(shared);
};

TEST(Framing, BothWaysAtEveryByteBoundary)
{
    // 1024 fills exactly one frame; 1025 spills into a second one.
    for (size_t size : {1u, 1024u, 1025u, 3000u}) {
        SCOPED_TRACE(size);
        Keys keys;
        Bytes plain = Crypto::random(size);
        Bytes wire;
        {
            FrameCipher sender(keys.sender.write, keys.sender.read);
            wire = sender.seal(plain);
        }
        // Rounds up to whole frames of 1024: 1025 gives 2048 / 1024 = 2, and 3000 gives 4023 /
        // 1024 = 3. Each frame adds 18 bytes, 2 of them its length, so 1025 bytes become 1061 on
        // the wire.
        size_t frames = (size + 1023) / 1024;
        EXPECT_EQ(wire.size(), size + frames * 18);
        if (size == 1024) {
            // The length is stored low byte first: 1024 is 0x0400.
            EXPECT_EQ(wire[0], 0x00);
            EXPECT_EQ(wire[1], 0x04);
        }
        // Both ends are included, so one of the two pieces may be empty. The double is built anew
        // for each split with the keys swapped: what one side writes with, the other reads with,
        // and a used one has already moved its counters on.
        for (size_t split = 0; split <= wire.size(); ++split) {
            test::DoubleFraming receiver(keys.sender.read, keys.sender.write);
            Bytes got;
            ASSERT_TRUE(receiver.open(Bytes(wire.begin(), wire.begin() + static_cast<long>(split)), got));
            ASSERT_TRUE(receiver.open(Bytes(wire.begin() + static_cast<long>(split), wire.end()), got));
            ASSERT_EQ(got, plain) << "split at " << split;
        }
        // The other way: the double seals, our cipher opens in two pieces.
        Bytes answer;
        {
            test::DoubleFraming receiver(keys.sender.read, keys.sender.write);
            answer = receiver.seal(plain);
        }
        for (size_t split = 0; split <= answer.size(); ++split) {
            FrameCipher sender(keys.sender.write, keys.sender.read);
            // Returns only what complete frames yield; a frame cut by the split is kept and comes
            // out with the second piece.
            Bytes got = sender.open(answer.data(), split);
            Bytes rest = sender.open(answer.data() + split, answer.size() - split);
            got.insert(got.end(), rest.begin(), rest.end());
            ASSERT_EQ(got, plain) << "split at " << split;
            EXPECT_EQ(sender.pending(), 0u);
        }
    }
}

TEST(Framing, CountersAdvancePerFrameAndBadFramesStopTheStream)
{
    Keys keys;
    FrameCipher sender(keys.sender.write, keys.sender.read);
    test::DoubleFraming receiver(keys.sender.read, keys.sender.write);
    Bytes got;
    ASSERT_TRUE(receiver.open(sender.seal(bytes("first")), got));
    ASSERT_TRUE(receiver.open(sender.seal(bytes("second")), got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "firstsecond");

    Bytes tampered = receiver.seal(bytes("answer"), true);
    EXPECT_THROW(sender.open(tampered.data(), tampered.size()), FramingError);
    // Sealed without tampering, so it is refused only because of the bad frame before it.
    Bytes next = receiver.seal(bytes("later"));
    EXPECT_THROW(sender.open(next.data(), next.size()), FramingError);  // nothing after a bad frame

    FrameCipher fresh(keys.sender.write, keys.sender.read);
    // Read low byte first this is 0x0401, one more than a frame may hold. The length alone is
    // enough for the refusal: no payload follows.
    Bytes tooLong{0x01, 0x04};  // 1025
    EXPECT_THROW(fresh.open(tooLong.data(), tooLong.size()), FramingError);
    // A replayed frame fails: its nonce counter has moved on.
    FrameCipher again(keys.sender.write, keys.sender.read);
    test::DoubleFraming other(keys.sender.read, keys.sender.write);
    Bytes once = other.seal(bytes("once"));
    EXPECT_NO_THROW(again.open(once.data(), once.size()));
    EXPECT_THROW(again.open(once.data(), once.size()), FramingError);
}

TEST(Framing, ATamperedTagOnTheConnectionEndsIt)
{
    test::PairingDouble tv({.tamperAfterVerify = true});
    Credentials credentials;
    {
        auto c = Connection::open("127.0.0.1", tv.port(), 5);
        Hap::pinStart(*c);
        credentials = Hap::setup(*c, "0427", {"127.0.0.1", tv.port(), test::PairingDouble::deviceId, "Double"});
    }
    auto c = Connection::open("127.0.0.1", tv.port(), 5);
    // verify runs first, as the argument, still unencrypted; the secret it returns gives the keys
    // for everything sent afterwards.
    c->encrypt(ControlKeys::control(Hap::verify(*c, credentials)));
    HttpMessage request;
    request.method = "GET";
    request.target = "/playback-info";
    EXPECT_THROW(c->exchange(request, 5), FramingError);
}

TEST(Tlv8, FragmentsAndErrors)
{
    // 255 is the most a length byte can state, so exact tests a value that fills one item with
    // nothing after it.
    Bytes big = Crypto::random(600), exact = Crypto::random(255);
    Bytes wire = Tlv8::encode({{Tlv8::state, {3}}, {Tlv8::publicKey, big}, {Tlv8::proof, exact}, {Tlv8::method, {}}});
    // 600 = 255 + 255 + 90: three items of the same type.
    EXPECT_EQ(wire.size(), 3u + (2 + 255) * 2 + (2 + 90) + (2 + 255) + 2);
    auto items = Tlv8::decode(wire);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(*Tlv8::find(items, Tlv8::publicKey), big);
    EXPECT_EQ(*Tlv8::find(items, Tlv8::proof), exact);
    EXPECT_TRUE(Tlv8::find(items, Tlv8::method)->empty());
    EXPECT_EQ(Tlv8::find(items, Tlv8::salt), nullptr);
    EXPECT_EQ(Tlv8::describe(items), "State=3 PublicKey Proof Method=0");
    // Two short items of one type are two values, not one.
    EXPECT_EQ(Tlv8::decode(Bytes{1, 1, 'a', 1, 1, 'b'}).size(), 2u);
    // First the item promises 2 bytes and has 1, then the type comes without a length.
    EXPECT_THROW(Tlv8::decode(Bytes{6, 2, 1}), std::invalid_argument);
    EXPECT_THROW(Tlv8::decode(Bytes{6}), std::invalid_argument);
}

}  // namespace
}  // namespace telvane::pairing
