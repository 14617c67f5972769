// The duration of an MP4 from its movie header box (moov/mvhd), wherever the moov lies.
#include "airplay/playback/VideoSession.h"

#include <cstdint>
#include <fstream>

namespace telvane::airplay {

namespace {

std::uint64_t bigEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Finds the box `type` among the boxes in [begin, end); gives its payload's offset and size.
bool findBox(std::ifstream& in, std::uint64_t begin, std::uint64_t end, const char* type, std::uint64_t& payload,
    std::uint64_t& size)
{
    std::uint64_t at = begin;
    while (at + 8 <= end) {
        unsigned char header[16];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(header), 8))
            return false;
        std::uint64_t boxSize = bigEndian(header, 4);
        std::uint64_t headerSize = 8;
        if (boxSize == 1) {
            if (!in.read(reinterpret_cast<char*>(header + 8), 8))
                return false;
            boxSize = bigEndian(header + 8, 8);
            headerSize = 16;
        } else if (boxSize == 0) {
            boxSize = end - at;
        }
        if (boxSize < headerSize || at + boxSize > end)
            return false;
        if (std::equal(type, type + 4, header + 4)) {
            payload = at + headerSize;
            size = boxSize - headerSize;
            return true;
        }
        at += boxSize;
    }
    return false;
}

}  // namespace

std::optional<double> mp4Duration(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::error_code error;
    auto fileSize = std::filesystem::file_size(file, error);
    if (!in || error)
        return std::nullopt;
    std::uint64_t moov = 0, moovSize = 0, mvhd = 0, mvhdSize = 0;
    if (!findBox(in, 0, fileSize, "moov", moov, moovSize) || !findBox(in, moov, moov + moovSize, "mvhd", mvhd, mvhdSize))
        return std::nullopt;
    unsigned char body[32];
    in.seekg(static_cast<std::streamoff>(mvhd));
    if (mvhdSize < 20 || !in.read(reinterpret_cast<char*>(body), std::min<std::uint64_t>(mvhdSize, 32)))
        return std::nullopt;
    std::uint64_t timescale, duration;
    if (body[0] == 1) {
        if (mvhdSize < 32)
            return std::nullopt;
        timescale = bigEndian(body + 20, 4);
        duration = bigEndian(body + 24, 8);
    } else {
        timescale = bigEndian(body + 12, 4);
        duration = bigEndian(body + 16, 4);
    }
    if (timescale == 0 || duration == 0)
        return std::nullopt;
    return static_cast<double>(duration) / static_cast<double>(timescale);
}

}  // namespace telvane::airplay
