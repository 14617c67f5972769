// The pairing crypto against published known answers: SRP (RFC 5054 appendix B), HKDF
// (RFC 5869), ChaCha20-Poly1305 (RFC 8439), Ed25519 (RFC 8032), X25519 (RFC 7748), AES (NIST).
#include "airplay/wire/Crypto.h"
#include "airplay/pairing/Srp.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>

namespace telvane::pairing {
namespace {

// Follows one exchange in order. The constructor already has enough for the multiplier and the
// client's public key; x, the scramble and the premaster depend on the salt and the server key, so
// they are read only after setServer.
TEST(KnownAnswer, SrpRfc5054AppendixB)
{
    // 1024-bit group, SHA-1: the same code path as the pairing groups, other parameters.
    SrpClient srp({1024, "SHA1", SrpClient::SessionKey::hash}, "alice", "password123",
        fromHex("60975527 035CF2AD 1989806F 0407210B C81EDC04 E2762A56 AFD529DD DA2D4393"));
    // The second argument of toHex asks for upper case, to match the way the expected SRP values
    // are written here; the other tests leave it out and compare in lower case.
    EXPECT_EQ(toHex(srp.multiplier(), true), "7556AA045AEF2CDD07ABAF0F665C3E818913186F");
    EXPECT_EQ(toHex(srp.publicKey(), true),
        "61D5E490F6F1B79547B0704C436F523DD0E560F0C64115BB72557EC44352E8903211C04692272D8B2D1A5358A2CF1B6E0BFCF99F"
        "921530EC8E39356179EAE45E42BA92AEACED825171E1E8B9AF6D9C03E1327F44BE087EF06530E69F66615261EEF54073CA11CF58"
        "58F0EDFDFE15EFEAB349EF5D76988A3672FAC47B0769447B");
    // The first argument is the 16-byte salt, the second the server's 128-byte public key, as wide
    // as the 1024-bit modulus.
    srp.setServer(fromHex("BEB25379 D1A8581E B5A72767 3A2441EE"),
        fromHex("BD0C61512C692C0CB6D041FA01BB152D4916A1E77AF46AE105393011BAF38964DC46A0670DD125B95A981652236F99D9"
                "B681CBF87837EC996C6DA04453728610D0C6DDB58B318885D7D82C7F8DEB75CE7BD4FBAA37089E6F9C6059F388838E7A"
                "00030B331EB76840910440B1B27AAEAEEB4012B7D7665238A8E3FB004B117B58"));
    // x mixes the salt with the hash of user name and password, so a wrong value here with a right
    // multiplier points to the password hashing and not to the group.
    EXPECT_EQ(toHex(srp.exponentX(), true), "94B7555AABE9127CC58CCF4993DB6CF84D16C124");
    EXPECT_EQ(toHex(srp.scramble(), true), "CE38B9593487DA98554ED47D70A7AE5F462EF019");
    // This is the shared number before it is hashed into a session key. Checking it apart from the
    // key tells an arithmetic error from a hashing one.
    EXPECT_EQ(toHex(srp.premaster(), true),
        "B0DC82BABCF30674AE450C0287745E7990A3381F63B387AAF271A10D233861E359B48220F7C4693C9AE12B0A6F67809F0876E2D0"
        "13800D6C41BB59B6D5979B5C00A172B4A2A5903A0BDCAF8A709585EB2AFAFA8F3499B200210DCC1F10EB33943CD67FC88A2F39A4"
        "BE5BEC4EC0A3212DC346D7E474B29EDE8A469FFECA686E5A");
    // Twenty bytes is the length of a SHA-1 digest, so the length alone gives no reason to refuse
    // this proof; its content has to be compared.
    EXPECT_FALSE(srp.verifyServerProof(Bytes(20, 0)));
}

TEST(KnownAnswer, SrpGroupsAreTheRfcGroups)
{
    // The 3072-bit SRP group is the RFC 3526 MODP prime with generator 5.
    BIGNUM* modp = BN_get_rfc3526_prime_3072(nullptr);
    auto group = srpGroup(3072);
    // BN_cmp gives 0 when both numbers are equal, so this compares all 3072 bits of the modulus
    // with OpenSSL's own copy.
    EXPECT_EQ(BN_cmp(modp, group.modulus), 0);
    EXPECT_TRUE(BN_is_word(group.generator, 5));
    // Called with nullptr, OpenSSL allocated this number, so the test owns it and frees it. The
    // group's own modulus is left alone.
    BN_free(modp);
    EXPECT_EQ(BN_num_bits(srpGroup(2048).modulus), 2048);
    EXPECT_TRUE(BN_is_word(srpGroup(2048).generator, 2));
    // An unknown size has to throw: falling back to another group would give keys that the other
    // side cannot reproduce.
    EXPECT_THROW(srpGroup(1000), CryptoError);
}

// A server key that is 0 modulo N makes the premaster 0 whatever the PIN is, so anyone could
// compute the session key without knowing it. Both forms of it have to be refused in setServer,
// before a proof is made.
TEST(KnownAnswer, SrpRefusesAnUnsafeServerKey)
{
    SrpClient srp(SrpClient::hap(), "Pair-Setup", "1234", Crypto::random(32));
    EXPECT_THROW(srp.setServer(Bytes(16, 1), Bytes{0}), CryptoError);
    // The modulus itself is not zero as a number, but it is zero modulo N, so a plain comparison
    // with 0 would let it through.
    EXPECT_THROW(srp.setServer(Bytes(16, 1), srp.modulus()), CryptoError);
}

TEST(KnownAnswer, HkdfRfc5869)
{
    struct Case {
        const char* ikm;
        const char* salt;
        const char* info;
        size_t length;
        const char* okm;
    };
    // 42 bytes is more than one SHA-256 block: the output is 32 bytes of the first block and 10 of
    // the second, so both the chaining and the cut at the end are covered. The second row has an
    // empty salt and an empty info, which must still give a key.
    const Case cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHex(Crypto::hkdfRaw("SHA256", fromHex(c.ikm), fromHex(c.salt), fromHex(c.info), c.length)), c.okm);
    // No published answer exists here for these labels, so only the length is checked. This call
    // takes salt and info as text, where hkdfRaw takes bytes.
    EXPECT_EQ(Crypto::hkdf("SHA512", Bytes(32, 7), "Control-Salt", "Control-Write-Encryption-Key", 32).size(), 32u);
}

TEST(KnownAnswer, ChaCha20Poly1305Rfc8439)
{
    Bytes key = fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    Bytes nonce = fromHex("070000004041424344454647");
    Bytes aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    Bytes plain = bytes("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
                        "sunscreen would be it.");
    // The expected bytes are the ciphertext, as long as the 114-byte text, followed by the 16-byte
    // tag: 130 in all. Seal and open both use this joined layout.
    Bytes expected = fromHex(
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
        "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d265"
        "86cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691");
    EXPECT_EQ(toHex(Crypto::chachaSeal(key, nonce, plain, aad)), toHex(expected));
    EXPECT_EQ(Crypto::chachaOpen(key, nonce, expected, aad), plain);
    Bytes tampered = expected;
    // The last byte belongs to the tag, so the ciphertext stays intact and only the authentication
    // can notice the change.
    tampered.back() ^= 1;
    EXPECT_THROW(Crypto::chachaOpen(key, nonce, tampered, aad), CryptoError);
    // Key, nonce and ciphertext are right here; leaving out the associated data alone must make
    // the tag fail.
    EXPECT_THROW(Crypto::chachaOpen(key, nonce, expected, {}), CryptoError);
    // The cipher wants a 12-byte nonce, and a label has 8 characters, so four zero bytes go in
    // front.
    EXPECT_EQ(toHex(Crypto::nonceLabel("PS-Msg05")), "00000000" + toHex(bytes("PS-Msg05")));
    // The counter is written little-endian after four zero bytes: 0x0102 becomes 02 01 followed by
    // six zeros.
    EXPECT_EQ(toHex(Crypto::nonce64(0x0102)), "000000000201000000000000");
}

TEST(KnownAnswer, Ed25519Rfc8032AndX25519Rfc7748)
{
    Bytes seed = fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    Bytes publicKey = Crypto::ed25519Public(seed);
    EXPECT_EQ(toHex(publicKey), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // The message is empty. Ed25519 signatures are deterministic, so the result can be compared
    // byte for byte.
    Bytes signature = Crypto::ed25519Sign(seed, {});
    EXPECT_EQ(toHex(signature), "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
                                "701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(Crypto::ed25519Verify(publicKey, {}, signature));
    EXPECT_FALSE(Crypto::ed25519Verify(publicKey, Bytes{1}, signature));

    Bytes alice = fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    Bytes bob = fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    EXPECT_EQ(toHex(Crypto::x25519Public(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(toHex(Crypto::x25519Public(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret.
    EXPECT_EQ(toHex(Crypto::x25519Shared(alice, Crypto::x25519Public(bob))), shared);
    EXPECT_EQ(toHex(Crypto::x25519Shared(bob, Crypto::x25519Public(alice))), shared);
}

TEST(KnownAnswer, AesGcmAndCtr)
{
    // GCM test case 2 (McGrew and Viega), then a 16-byte IV as legacy pairing uses it.
    auto sealed = Crypto::aesGcmSeal(Bytes(16, 0), Bytes(12, 0), Bytes(16, 0));
    EXPECT_EQ(toHex(sealed.ciphertext), "0388dace60b6a392f328c2b971b2fe78");
    EXPECT_EQ(toHex(sealed.tag), "ab6e47d42cec13bdf53a67b21257bddf");
    Bytes iv16 = Crypto::random(16), key = Crypto::random(16), plain = Crypto::random(32);
    // GCM uses a 12-byte IV directly but hashes one of any other length into its starting counter.
    // With random inputs there is no fixed answer, so the check is that opening gives the
    // plaintext back.
    auto long_iv = Crypto::aesGcmSeal(key, iv16, plain);
    EXPECT_EQ(Crypto::aesGcmOpen(key, iv16, long_iv.ciphertext, long_iv.tag), plain);
    // The first 12 bytes of the IV lead to another starting counter, so code that silently cut the
    // IV down would pass the round trip but is caught here.
    Bytes shorter(iv16.begin(), iv16.begin() + 12);
    EXPECT_THROW(Crypto::aesGcmOpen(key, shorter, long_iv.ciphertext, long_iv.tag), CryptoError);

    // SP 800-38A F.5.1, in two calls: the key stream goes on across them.
    Crypto::AesCtr ctr(fromHex("2b7e151628aed2a6abf7158809cf4f3c"), fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
    EXPECT_EQ(toHex(ctr.apply(fromHex("6bc1bee22e409f96e93d7e117393172a"))), "874d6191b620e3261bef6864990db6ce");
    // The counter block ended in fe ff, so this second block uses ff 00. An object that began
    // again at its IV on each call would give wrong bytes here.
    EXPECT_EQ(toHex(ctr.apply(fromHex("ae2d8a571e03ac9c9eb76fac45af8e51"))), "9806f66b7970fdff8617187bb9fffdff");
}

}  // namespace
}  // namespace telvane::pairing
