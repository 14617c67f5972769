// The crypto that pairing needs, as thin calls into OpenSSL 3's libcrypto: digests, HKDF,
// ChaCha20-Poly1305, AES-GCM/CTR, Ed25519 and X25519. Every call throws CryptoError on failure.
//
//   Bytes key = Crypto::hkdf("SHA512", shared, "Control-Salt", "Control-Write-Encryption-Key", 32);
//   Bytes sealed = Crypto::chachaSeal(key, Crypto::nonce64(0), plain, aad);
//
// Thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct evp_cipher_ctx_st;

namespace telvane::pairing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string asString(const Bytes& data) { return std::string(data.begin(), data.end()); }
template <class... Parts>
Bytes concat(const Parts&... parts)
{
    Bytes out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}
std::string toHex(const Bytes& data, bool upper = false);
// Throws std::invalid_argument on odd length or non-hex characters; spaces and newlines are skipped.
Bytes fromHex(std::string_view hex);

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace Crypto {

// "SHA1", "SHA512", "MD5", ...
Bytes digest(const char* name, const Bytes& data);
inline Bytes sha1(const Bytes& data) { return digest("SHA1", data); }
inline Bytes sha512(const Bytes& data) { return digest("SHA512", data); }

Bytes hkdf(const char* digestName, const Bytes& key, std::string_view salt, std::string_view info, std::size_t length);
Bytes hkdfRaw(const char* digestName, const Bytes& key, const Bytes& salt, const Bytes& info, std::size_t length);

Bytes random(std::size_t count);

// 12 bytes: four zero bytes and `label` (8 ASCII bytes, "PS-Msg05").
Bytes nonceLabel(std::string_view label);
// 12 bytes: four zero bytes and a 64-bit little-endian counter.
Bytes nonce64(std::uint64_t counter);

// ChaCha20-Poly1305 (IETF, 12-byte nonce): ciphertext followed by the 16-byte tag.
Bytes chachaSeal(const Bytes& key, const Bytes& nonce, const Bytes& plain, const Bytes& aad = {});
// Throws CryptoError when the tag does not match.
Bytes chachaOpen(const Bytes& key, const Bytes& nonce, const Bytes& sealed, const Bytes& aad = {});

// AES-128-GCM with an IV of any length (16 for legacy pairing): ciphertext and a 16-byte tag.
struct Sealed {
    Bytes ciphertext;
    Bytes tag;
};
Sealed aesGcmSeal(const Bytes& key, const Bytes& iv, const Bytes& plain);
Bytes aesGcmOpen(const Bytes& key, const Bytes& iv, const Bytes& ciphertext, const Bytes& tag);

// One AES-128-CTR key stream, used across several calls.
class AesCtr {
public:
    AesCtr(const Bytes& key, const Bytes& iv);
    ~AesCtr();
    AesCtr(const AesCtr&) = delete;
    AesCtr& operator=(const AesCtr&) = delete;
    Bytes apply(const Bytes& data);

private:
    evp_cipher_ctx_st* ctx_;
};

// Ed25519 from a 32-byte seed.
Bytes ed25519Public(const Bytes& seed);
Bytes ed25519Sign(const Bytes& seed, const Bytes& message);
bool ed25519Verify(const Bytes& publicKey, const Bytes& message, const Bytes& signature);

// X25519 from a 32-byte private key.
Bytes x25519Public(const Bytes& privateKey);
Bytes x25519Shared(const Bytes& privateKey, const Bytes& peerPublic);

// Overwrites the bytes before they are freed.
void wipe(Bytes& data);

}  // namespace Crypto
}  // namespace telvane::pairing
