// Fitting names into the file system's limit; comparable paths.
#include "support/FileNames.h"

#include <array>
#include <cstdio>
#include <openssl/evp.h>

namespace telvane::FileNames {

namespace fs = std::filesystem;

namespace {

// The first four bytes of the SHA-256, two digits each, give eight characters.
std::string shortDigest(std::string_view text)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < 4 && i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace

std::string fitted(std::string_view name, std::string_view suffix, std::string_view prefix)
{
    if (prefix.size() + name.size() + suffix.size() <= maxLength)
        return std::string(prefix) + std::string(name) + std::string(suffix);
    const std::string mark = "~" + shortDigest(name);
    // Compared before subtracting, as the sizes are unsigned and would wrap. With prefix "." and
    // suffix ".telvane" the mark takes 9 bytes, leaving 255 - 1 - 8 - 9 = 237 for the name.
    size_t room = maxLength > prefix.size() + suffix.size() + mark.size()
        ? maxLength - prefix.size() - suffix.size() - mark.size()
        : 0;
    size_t keep = std::min(room, name.size());
    // name[keep] is the first byte dropped; while it continues a character, the cut moves back to
    // that character's start. The size test avoids reading past the end.
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)  // a continuation byte
        --keep;
    return std::string(prefix) + std::string(name.substr(0, keep)) + mark + std::string(suffix);
}

fs::path standardized(const fs::path& path)
{
    fs::path normal = path.lexically_normal();
    // An empty file name means a trailing separator, which parent_path() removes. "/" has no
    // relative part and stays.
    if (normal.has_relative_path() && normal.filename().empty())
        normal = normal.parent_path();
    return normal;
}

}  // namespace telvane::FileNames
