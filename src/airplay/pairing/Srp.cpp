// SRP-6a client arithmetic on BIGNUM.
#include "airplay/pairing/Srp.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
// The RFC 5054 groups ship with OpenSSL only behind its deprecated SRP module; we take the
// constants from there rather than retyping 3072-bit primes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/srp.h>

namespace telvane::pairing {

// Computes the client half of an SRP-6a exchange on OpenSSL big numbers. The constructor picks the
// group and derives A and k from the private key; setServer then takes the salt and B and works
// out u, x, S, the session key and the proof M1, in that order. verifyServerProof needs that key
// and proof, so it answers false until setServer has succeeded once. The accessors hand out the
// numbers as big-endian bytes, and failed arithmetic surfaces as CryptoError.
SrpGroup srpGroup(int bits)
{
    SRP_gN* group = SRP_get_default_gN(std::to_string(bits).c_str());
    if (!group)
        throw CryptoError("srp: no group of " + std::to_string(bits) + " bits");
    return {group->N, group->g};
}
#pragma GCC diagnostic pop

namespace {

// BN_clear_free zeroes the digits before releasing them, so a, x and S do not linger in freed
// memory.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

Bn fresh()
{
    Bn b(BN_new());
    if (!b)
        throw CryptoError("srp: out of memory");
    return b;
}

Bn fromBytes(const Bytes& data)
{
    Bn b(BN_bin2bn(data.data(), static_cast<int>(data.size()), nullptr));
    if (!b)
        throw CryptoError("srp: out of memory");
    return b;
}

// No leading zeros: a one-digit number gives one byte, and zero gives an empty vector.
Bytes minimal(const BIGNUM* b)
{
    Bytes out(static_cast<size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, out.data());
    return out;
}

// Fills with zeros on the left up to `length`: a one-byte generator in the 3072-bit group becomes
// 383 zero bytes and then that byte.
Bytes padded(const BIGNUM* b, int length)
{
    Bytes out(static_cast<size_t>(length));
    if (BN_bn2binpad(b, out.data(), length) < 0)
        throw CryptoError("srp: number longer than the modulus");
    return out;
}

void check(int ok)
{
    if (ok != 1)
        throw CryptoError("srp: arithmetic failed");
}

}  // namespace

// N and g are borrowed from OpenSSL's group and must not be freed; the rest is owned. x, u and S
// stay null until setServer, which is why their accessors test before encoding.
struct SrpClient::Numbers {
    const BIGNUM* N;
    const BIGNUM* g;
    Bn a, A, k, x, u, S;
    std::unique_ptr<BN_CTX, CtxFree> ctx{BN_CTX_new()};
};

SrpClient::SrpClient(Parameters parameters, std::string username, std::string password, const Bytes& privateKey)
    : parameters_(parameters), username_(std::move(username)), password_(std::move(password)),
      n_(std::make_unique<Numbers>())
{
    auto group = srpGroup(parameters.groupBits);
    n_->N = group.modulus;
    n_->g = group.generator;
    if (!n_->ctx)
        throw CryptoError("srp: out of memory");
    n_->a = fromBytes(privateKey);
    // A zero exponent would make A = g^0 = 1 whatever the group.
    if (BN_is_zero(n_->a.get()))
        throw CryptoError("srp: the private key is zero");
    n_->A = fresh();
    check(BN_mod_exp(n_->A.get(), n_->g, n_->a.get(), n_->N, n_->ctx.get()));
    // k hashes g at the full modulus width, while the proof further down hashes it in minimal
    // form. Swapping the two changes the result and the peer's proof no longer matches.
    Bytes kInput = concat(minimal(n_->N), padded(n_->g, modulusBytes()));
    n_->k = fromBytes(Crypto::digest(parameters_.digest, kInput));
}

SrpClient::~SrpClient()
{
    Crypto::wipe(key_);
    if (!password_.empty())
        OPENSSL_cleanse(password_.data(), password_.size());
}

int SrpClient::modulusBytes() const { return BN_num_bytes(n_->N); }
Bytes SrpClient::publicKey() const { return minimal(n_->A.get()); }
Bytes SrpClient::multiplier() const { return minimal(n_->k.get()); }
Bytes SrpClient::modulus() const { return minimal(n_->N); }
Bytes SrpClient::generator() const { return minimal(n_->g); }
Bytes SrpClient::exponentX() const { return n_->x ? minimal(n_->x.get()) : Bytes{}; }
Bytes SrpClient::scramble() const { return n_->u ? minimal(n_->u.get()) : Bytes{}; }
Bytes SrpClient::premaster() const { return n_->S ? minimal(n_->S.get()) : Bytes{}; }

void SrpClient::setServer(const Bytes& salt, const Bytes& serverPublic)
{
    const char* H = parameters_.digest;
    BN_CTX* ctx = n_->ctx.get();
    Bn B = fromBytes(serverPublic);
    Bn reduced = fresh();
    // Testing the residue catches N and 2N as well as a plain 0.
    check(BN_nnmod(reduced.get(), B.get(), n_->N, ctx));
    if (BN_is_zero(reduced.get()))
        throw CryptoError("srp: the receiver sent an unsafe public key");
    salt_ = salt;
    serverPublic_ = serverPublic;

    int length = modulusBytes();
    // Both numbers go in at modulus width, so a B that needs more bytes than N throws here.
    Bytes uInput = concat(padded(n_->A.get(), length), padded(B.get(), length));
    n_->u = fromBytes(Crypto::digest(H, uInput));
    if (BN_is_zero(n_->u.get()))
        throw CryptoError("srp: the scrambling parameter is zero");

    Bytes identity = bytes(username_ + ":" + password_);
    Bytes inner = Crypto::digest(H, identity);
    Crypto::wipe(identity);
    Bytes xInput = concat(salt_, inner);
    n_->x = fromBytes(Crypto::digest(H, xInput));
    Crypto::wipe(xInput);

    // S = (B - k * g^x) ^ (a + u * x) mod N
    Bn gx = fresh(), kgx = fresh(), base = fresh(), ux = fresh(), exponent = fresh();
    n_->S = fresh();
    check(BN_mod_exp(gx.get(), n_->g, n_->x.get(), n_->N, ctx));
    check(BN_mod_mul(kgx.get(), n_->k.get(), gx.get(), n_->N, ctx));
    // BN_mod_sub keeps the result in 0..N-1 even when the subtrahend is larger: with N = 23, 3 -
    // 10 gives 16.
    check(BN_mod_sub(base.get(), B.get(), kgx.get(), n_->N, ctx));
    check(BN_mul(ux.get(), n_->u.get(), n_->x.get(), ctx));
    // The exponent is a plain integer sum; reducing it modulo N would give a different power.
    check(BN_add(exponent.get(), n_->a.get(), ux.get()));
    check(BN_mod_exp(n_->S.get(), base.get(), exponent.get(), n_->N, ctx));

    // Minimal form again: an S whose top byte is zero is hashed one byte shorter than the modulus.
    Bytes S = minimal(n_->S.get());
    if (parameters_.sessionKey == SessionKey::hash) {
        key_ = Crypto::digest(H, S);
    } else {
        Bytes first = S, second = S;
        first.insert(first.end(), {0, 0, 0, 0});
        second.insert(second.end(), {0, 0, 0, 1});
        key_ = concat(Crypto::sha1(first), Crypto::sha1(second));
        Crypto::wipe(first);
        Crypto::wipe(second);
    }
    Crypto::wipe(S);

    // M1 = H(H(N) xor H(g) | H(I) | s | A | B | K)
    Bytes hN = Crypto::digest(H, minimal(n_->N));
    // Both digests come from the same H and so have equal length, which keeps the XOR in bounds.
    Bytes hg = Crypto::digest(H, minimal(n_->g));
    for (size_t i = 0; i < hN.size(); ++i)
        hN[i] ^= hg[i];
    Bytes hI = Crypto::digest(H, bytes(username_));
    Bytes A = publicKey();
    // B goes in exactly as received, leading zeros included, while A is in minimal form.
    Bytes proofInput = concat(hN, hI, salt_, A, serverPublic_, key_);
    proof_ = Crypto::digest(H, proofInput);
    Crypto::wipe(proofInput);
}

bool SrpClient::verifyServerProof(const Bytes& serverProof) const
{
    if (proof_.empty())
        return false;
    Bytes A = publicKey();
    Bytes input = concat(A, proof_, key_);
    Bytes expected = Crypto::digest(parameters_.digest, input);
    // The length is compared first because CRYPTO_memcmp reads a fixed count from both sides; its
    // time does not depend on where the bytes differ.
    return serverProof.size() == expected.size() &&
           CRYPTO_memcmp(serverProof.data(), expected.data(), expected.size()) == 0;
}

}  // namespace telvane::pairing
