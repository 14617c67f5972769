// The source key from OpenSSL's SHA-256.
#include "artwork/SourceKey.h"

#include "support/Paths.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace telvane::Poster {

std::string sourceKey(const std::filesystem::path& source)
{
    // Normalised first, so that "/movies/./Film.mkv" and "/movies/Film.mkv" give the same key.
    const std::string path = Paths::absolute(source).lexically_normal().string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The loop below reads twelve digest bytes, so a shorter digest is refused as well.
    if (EVP_Digest(path.data(), path.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 12)
        throw std::runtime_error("SHA-256 is not available");
    static constexpr char hex[] = "0123456789abcdef";
    std::string key;
    // Each byte adds two digits, high half first: 0xa7 adds "a7".
    for (int i = 0; i < 12; ++i) {
        key += hex[digest[i] >> 4];
        key += hex[digest[i] & 0xf];
    }
    return key;
}

}  // namespace telvane::Poster
