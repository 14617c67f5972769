// OpenSSL 3 behind the pairing crypto calls.
#include "airplay/wire/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

namespace telvane::pairing {

namespace {

// Wraps OpenSSL's EVP calls so that callers pass byte vectors and get vectors or exceptions back.
// The deleters free handles when check() throws halfway through a function. Public functions check
// key sizes before handing over raw pointers, because OpenSSL takes the key length from the
// algorithm, not from the caller. ChaCha20-Poly1305 and AES-GCM share aeadSeal() and aeadOpen();
// Ed25519 and X25519 share rawPrivate() and rawPublic(). AesCtr is the one piece that keeps state
// between calls.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// EVP calls report failure as 0 or as a negative number, so anything other than 1 throws.
void check(int ok, const char* what)
{
    if (ok != 1)
        throw CryptoError(std::string("crypto: ") + what + " failed");
}

// EVP update calls take int lengths, so a single buffer must stay below 2 GiB.
int size(const Bytes& b) { return static_cast<int>(b.size()); }

// `type` is the EVP key id. The same 32-byte rule fits both users: an Ed25519 seed and an X25519
// private key.
Pkey rawPrivate(int type, const Bytes& key)
{
    if (key.size() != 32)
        throw CryptoError("crypto: a private key must be 32 bytes");
    Pkey pkey(EVP_PKEY_new_raw_private_key(type, nullptr, key.data(), key.size()));
    if (!pkey)
        throw CryptoError("crypto: bad private key");
    return pkey;
}

Bytes rawPublic(EVP_PKEY* pkey)
{
    Bytes out(32);
    // In and out: the room available before the call, the bytes written after it.
    size_t length = out.size();
    check(EVP_PKEY_get_raw_public_key(pkey, out.data(), &length), "reading a public key");
    out.resize(length);
    return out;
}

}  // namespace

std::string toHex(const Bytes& data, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto byte : data) {
        // High half first: 0x2F gives '2' and then 'F' or 'f'.
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

Bytes fromHex(std::string_view hex)
{
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    // The first digit of a pair waits here; -1 means none is waiting. Whitespace is skipped even
    // inside a pair, so "a 1" still gives 0xA1.
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        int v = value(c);
        if (v < 0)
            throw std::invalid_argument("not a hex digit");
        if (high < 0) {
            high = v;
        } else {
            // The shift binds tighter than the or: "2f" gives 2 * 16 + 15 = 47.
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    // A digit still waiting means the count was odd, as with "abc".
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits");
    return out;
}

namespace Crypto {

Bytes digest(const char* name, const Bytes& data)
{
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md)
        throw CryptoError(std::string("crypto: no digest ") + name);
    Bytes out(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned length = 0;
    int ok = EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
    // Freed before check(), which may throw and would leak it.
    EVP_MD_free(md);
    check(ok, "digest");
    out.resize(length);
    return out;
}

Bytes hkdfRaw(const char* digestName, const Bytes& key, const Bytes& salt, const Bytes& info, std::size_t length)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        throw CryptoError("crypto: no HKDF");
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can go at once.
    EVP_KDF_free(kdf);
    if (!ctx)
        throw CryptoError("crypto: no HKDF context");
    // OpenSSL takes these as non-const pointers but does not write them. An empty salt or info
    // is left out: OpenSSL refuses empty octet strings, and HKDF treats absent and empty alike.
    OSSL_PARAM params[5];
    // At most five entries: digest, key, salt, info and the end mark. `count` closes the gaps when
    // salt or info is left out; with neither, the end mark sits at index 2.
    size_t count = 0;
    // Length 0 tells OpenSSL to measure the string itself.
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digestName), 0);
    params[count++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size());
    if (!salt.empty())
        params[count++] = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
    if (!info.empty())
        params[count++] = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size());
    params[count] = OSSL_PARAM_construct_end();
    Bytes out(length);
    int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    // Released before check() can throw.
    EVP_KDF_CTX_free(ctx);
    check(ok, "HKDF");
    return out;
}

// Text salt and info go in as their bare characters, without a terminating zero.
Bytes hkdf(const char* digestName, const Bytes& key, std::string_view salt, std::string_view info, std::size_t length)
{
    return hkdfRaw(digestName, key, bytes(salt), bytes(info), length);
}

Bytes random(std::size_t count)
{
    Bytes out(count);
    check(RAND_bytes(out.data(), static_cast<int>(count)), "random bytes");
    return out;
}

Bytes nonceLabel(std::string_view label)
{
    Bytes out(12, 0);
    // A label longer than 8 characters is cut, and a shorter one leaves zeros at the end.
    // "PS-Msg05" fills bytes 4 to 11 exactly.
    for (size_t i = 0; i < label.size() && i < 8; ++i)
        out[4 + i] = static_cast<std::uint8_t>(label[i]);
    return out;
}

// Counter 258 (0x0102) puts 2 in byte 4 and 1 in byte 5. A counter must not repeat under the same
// key, since a reused nonce breaks ChaCha20-Poly1305.
Bytes nonce64(std::uint64_t counter)
{
    Bytes out(12, 0);
    for (int i = 0; i < 8; ++i)
        out[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return out;
}

namespace {

// Seals for both ciphers. With `tagOut` the tag is returned separately; without it the tag is
// appended to the ciphertext. Key and nonce sizes are the caller's business.
Bytes aeadSeal(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& nonce, const Bytes& plain, const Bytes& aad,
    Bytes* tagOut)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw CryptoError("crypto: no cipher context");
    // Three steps in a fixed order: choose the cipher, set the nonce length, then load key and
    // nonce. Loading the nonce first would read it at the default 12 bytes, which is wrong for a
    // 16-byte GCM IV.
    check(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr), "cipher init");
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, size(nonce), nullptr), "setting the IV length");
    check(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()), "cipher key");
    int length = 0;
    // A null output marks the input as data to authenticate but not encrypt. It has to come before
    // the plaintext.
    if (!aad.empty())
        check(EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), size(aad)), "AAD");
    // The spare 16 bytes leave room to append the tag without reallocating: 100 bytes of plaintext
    // take 116, shrink to 100 and grow to 116 again. They also keep the output pointer non-null
    // for empty plaintext.
    Bytes out(plain.size() + 16);
    check(EVP_EncryptUpdate(ctx.get(), out.data(), &length, plain.data(), size(plain)), "encrypting");
    int total = length;
    // Finishing computes the tag, so it can be read only after this call.
    check(EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &length), "encrypting");
    total += length;
    Bytes tag(16);
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag.data()), "reading the tag");
    out.resize(static_cast<size_t>(total));
    if (tagOut)
        *tagOut = std::move(tag);
    else
        out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

// The mirror of aeadSeal(). `tag` must hold 16 bytes, because that many are read from its pointer;
// both callers make sure of it.
Bytes aeadOpen(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& nonce, const Bytes& ciphertext,
    const Bytes& tag, const Bytes& aad)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw CryptoError("crypto: no cipher context");
    check(EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr), "cipher init");
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, size(nonce), nullptr), "setting the IV length");
    check(EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()), "cipher key");
    int length = 0;
    if (!aad.empty())
        check(EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), size(aad)), "AAD");
    // The spare room keeps the output pointer non-null for an empty ciphertext; a null one would
    // turn the call below into an AAD update.
    Bytes out(ciphertext.size() + 16);
    check(EVP_DecryptUpdate(ctx.get(), out.data(), &length, ciphertext.data(), size(ciphertext)), "decrypting");
    int total = length;
    // The expected tag must be set before the final call, which does the comparison.
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, const_cast<std::uint8_t*>(tag.data())),
        "setting the tag");
    // Until this succeeds the decrypted bytes are unauthenticated; on a mismatch they are dropped
    // with `out` and the caller gets none of them.
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &length) != 1)
        throw CryptoError("crypto: authentication tag does not match");
    total += length;
    out.resize(static_cast<size_t>(total));
    return out;
}

}  // namespace

Bytes chachaSeal(const Bytes& key, const Bytes& nonce, const Bytes& plain, const Bytes& aad)
{
    if (key.size() != 32 || nonce.size() != 12)
        throw CryptoError("crypto: ChaCha20-Poly1305 needs a 32-byte key and a 12-byte nonce");
    return aeadSeal(EVP_chacha20_poly1305(), key, nonce, plain, aad, nullptr);
}

Bytes chachaOpen(const Bytes& key, const Bytes& nonce, const Bytes& sealed, const Bytes& aad)
{
    if (key.size() != 32 || nonce.size() != 12)
        throw CryptoError("crypto: ChaCha20-Poly1305 needs a 32-byte key and a 12-byte nonce");
    // Keeps end() - 16 inside the buffer. Exactly 16 bytes is valid: an empty message and its tag.
    if (sealed.size() < 16)
        throw CryptoError("crypto: sealed data shorter than its tag");
    // 20 sealed bytes split into 4 of ciphertext and 16 of tag.
    Bytes ciphertext(sealed.begin(), sealed.end() - 16);
    Bytes tag(sealed.end() - 16, sealed.end());
    return aeadOpen(EVP_chacha20_poly1305(), key, nonce, ciphertext, tag, aad);
}

Sealed aesGcmSeal(const Bytes& key, const Bytes& iv, const Bytes& plain)
{
    if (key.size() != 16)
        throw CryptoError("crypto: AES-128 needs a 16-byte key");
    Sealed sealed;
    // Passing a place for the tag keeps it out of the ciphertext.
    sealed.ciphertext = aeadSeal(EVP_aes_128_gcm(), key, iv, plain, {}, &sealed.tag);
    return sealed;
}

Bytes aesGcmOpen(const Bytes& key, const Bytes& iv, const Bytes& ciphertext, const Bytes& tag)
{
    // The tag size is checked too, since aeadOpen() reads 16 bytes whatever the vector holds.
    if (key.size() != 16 || tag.size() != 16)
        throw CryptoError("crypto: AES-128-GCM needs a 16-byte key and tag");
    return aeadOpen(EVP_aes_128_gcm(), key, iv, ciphertext, tag, {});
}

AesCtr::AesCtr(const Bytes& key, const Bytes& iv) : ctx_(EVP_CIPHER_CTX_new())
{
    if (!ctx_)
        throw CryptoError("crypto: no cipher context");
    // The size tests come first, so OpenSSL never reads past a short key or IV.
    if (key.size() != 16 || iv.size() != 16 ||
        EVP_EncryptInit_ex(ctx_, EVP_aes_128_ctr(), nullptr, key.data(), iv.data()) != 1) {
        // A constructor that throws gets no destructor call, so the context is freed by hand.
        EVP_CIPHER_CTX_free(ctx_);
        throw CryptoError("crypto: AES-128-CTR needs a 16-byte key and IV");
    }
}

AesCtr::~AesCtr() { EVP_CIPHER_CTX_free(ctx_); }

// CTR mode XORs data with the key stream, so the same call encrypts and decrypts. The position
// carries over: 5 bytes and then 11 give the same result as 16 at once. Calls must therefore
// follow the order of the data.
Bytes AesCtr::apply(const Bytes& data)
{
    Bytes out(data.size() + 16);
    int length = 0;
    check(EVP_EncryptUpdate(ctx_, out.data(), &length, data.data(), size(data)), "AES-CTR");
    out.resize(static_cast<size_t>(length));
    return out;
}

Bytes ed25519Public(const Bytes& seed)
{
    Pkey key = rawPrivate(EVP_PKEY_ED25519, seed);
    return rawPublic(key.get());
}

Bytes ed25519Sign(const Bytes& seed, const Bytes& message)
{
    Pkey key = rawPrivate(EVP_PKEY_ED25519, seed);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; the message has to go through the
    // one-shot call below.
    check(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()), "signing");
    Bytes signature(64);
    size_t length = signature.size();
    check(EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()), "signing");
    signature.resize(length);
    return signature;
}

// Reports bad sizes, an unusable key and a wrong signature alike as false, without throwing.
bool ed25519Verify(const Bytes& publicKey, const Bytes& message, const Bytes& signature)
{
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Both 0 (no match) and negative values (errors) must count as false.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Bytes x25519Public(const Bytes& privateKey)
{
    Pkey key = rawPrivate(EVP_PKEY_X25519, privateKey);
    return rawPublic(key.get());
}

Bytes x25519Shared(const Bytes& privateKey, const Bytes& peerPublic)
{
    if (peerPublic.size() != 32)
        throw CryptoError("crypto: an X25519 public key must be 32 bytes");
    // The peer's key carries just a public half; ours supplies the secret for the derivation.
    Pkey ours = rawPrivate(EVP_PKEY_X25519, privateKey);
    Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
    if (!theirs)
        throw CryptoError("crypto: bad X25519 public key");
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(ours.get(), nullptr));
    check(EVP_PKEY_derive_init(ctx.get()), "X25519");
    check(EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()), "X25519 peer");
    Bytes shared(32);
    size_t length = shared.size();
    // A low-order peer key gives an all-zero secret, which OpenSSL refuses here.
    check(EVP_PKEY_derive(ctx.get(), shared.data(), &length), "X25519");
    shared.resize(length);
    return shared;
}

void wipe(Bytes& data)
{
    // Must run before clear(), which sets the size to 0. OPENSSL_cleanse is used because a plain
    // fill of memory about to be dropped may be optimized away.
    if (!data.empty())
        OPENSSL_cleanse(data.data(), data.size());
    data.clear();
}

}  // namespace Crypto
}  // namespace telvane::pairing
