// The client side of SRP-6a (RFC 5054) as pairing uses it: HAP with the 3072-bit group and
// SHA-512, the legacy path with the 2048-bit group and SHA-1 and its 40-byte session key.
//
//   SrpClient srp(SrpClient::hap(), "Pair-Setup", pin, Crypto::random(32));
//   srp.setServer(salt, serverPublic);          // throws on an unsafe B
//   send(srp.publicKey(), srp.proof());  if (!srp.verifyServerProof(m2)) ...
//
// Not thread-safe; one object per pairing attempt. Numbers with OpenSSL's BIGNUM.
#pragma once

#include "airplay/wire/Crypto.h"

#include <memory>
#include <string>

struct bignum_st;

namespace telvane::pairing {

class SrpClient {
public:
    enum class SessionKey {
        hash,         // K = H(S)
        legacySplit,  // K = SHA1(S | 00000000) | SHA1(S | 00000001), 40 bytes
    };
    struct Parameters {
        int groupBits;       // 1024, 2048 or 3072 (the RFC 5054 groups)
        const char* digest;  // "SHA1", "SHA512"
        SessionKey sessionKey;
    };
    static Parameters hap() { return {3072, "SHA512", SessionKey::hash}; }
    static Parameters legacy() { return {2048, "SHA1", SessionKey::legacySplit}; }

    // `privateKey` is a, big-endian.
    SrpClient(Parameters parameters, std::string username, std::string password, const Bytes& privateKey);
    ~SrpClient();
    SrpClient(const SrpClient&) = delete;
    SrpClient& operator=(const SrpClient&) = delete;

    // A = g^a mod N, minimal big-endian bytes.
    Bytes publicKey() const;
    // Takes s and B; throws CryptoError when B mod N or u is zero (the peer would learn the password).
    void setServer(const Bytes& salt, const Bytes& serverPublic);
    // After setServer.
    const Bytes& sessionKey() const { return key_; }
    const Bytes& proof() const { return proof_; }
    // M2 = H(A | M1 | K)
    bool verifyServerProof(const Bytes& serverProof) const;

    // The intermediate values, for known-answer tests.
    Bytes multiplier() const;  // k
    Bytes exponentX() const;   // x (after setServer)
    Bytes scramble() const;    // u (after setServer)
    Bytes premaster() const;   // S (after setServer)
    Bytes modulus() const;     // N
    Bytes generator() const;   // g
    int modulusBytes() const;

private:
    struct Numbers;
    Parameters parameters_;
    std::string username_;
    std::string password_;
    std::unique_ptr<Numbers> n_;
    Bytes salt_, serverPublic_, key_, proof_;
};

// The group's N and g for a size (1024, 2048, 3072); the pointers are OpenSSL's and live forever.
struct SrpGroup {
    const bignum_st* modulus;
    const bignum_st* generator;
};
SrpGroup srpGroup(int bits);

}  // namespace telvane::pairing
