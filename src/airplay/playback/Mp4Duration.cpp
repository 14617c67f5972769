// The duration of an MP4 from its movie header box (moov/mvhd), wherever the moov lies. Sizes
// come from the file, so every one is checked against what is left before it is added.
#include "airplay/playback/Mp4Duration.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace telvane::airplay {

namespace {

// A real file has a handful of boxes per level (thousands when fragmented); past this the walk
// gives up rather than seek through a file of tiny boxes.
constexpr int maxBoxesPerLevel = 100'000;

std::uint64_t bigEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Finds the box `type` among the boxes in [begin, end); gives its payload's offset and size.
bool findBox(std::istream& in, std::uint64_t begin, std::uint64_t end, const char* type, std::uint64_t& payload,
    std::uint64_t& size)
{
    std::uint64_t at = begin;
    for (int boxes = 0; boxes < maxBoxesPerLevel && at <= end && end - at >= 8; ++boxes) {
        unsigned char header[16];
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(header), 8))
            return false;
        std::uint64_t boxSize = bigEndian(header, 4);
        std::uint64_t headerSize = 8;
        if (boxSize == 1) {
            if (end - at < 16 || !in.read(reinterpret_cast<char*>(header + 8), 8))
                return false;
            boxSize = bigEndian(header + 8, 8);
            headerSize = 16;
        } else if (boxSize == 0) {
            boxSize = end - at;
        }
        // Compared with what is left, never summed: a 64-bit size may wrap around.
        if (boxSize < headerSize || boxSize > end - at)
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

std::optional<double> mp4Duration(std::istream& in, std::uint64_t fileSize)
{
    std::uint64_t moov = 0, moovSize = 0, mvhd = 0, mvhdSize = 0;
    if (!findBox(in, 0, fileSize, "moov", moov, moovSize) || !findBox(in, moov, moov + moovSize, "mvhd", mvhd, mvhdSize))
        return std::nullopt;
    unsigned char body[32];
    in.clear();
    in.seekg(static_cast<std::streamoff>(mvhd));
    if (mvhdSize < 20 || !in.read(reinterpret_cast<char*>(body), static_cast<std::streamsize>(std::min<std::uint64_t>(mvhdSize, 32))))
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

std::optional<double> mp4Duration(const std::filesystem::path& file)
{
    // Only a regular file: a FIFO at the path would block the open.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    auto fileSize = std::filesystem::file_size(file, error);
    if (error)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return mp4Duration(in, fileSize);
}

}  // namespace telvane::airplay
