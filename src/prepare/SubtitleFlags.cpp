// Reading and rewriting the enabled flags of subtitle tracks in an MP4's moov box.
#include "prepare/SubtitleFlags.h"

#include "support/FileDescriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvane::SubtitleFlags {

namespace {

// Far above any index ffmpeg writes for a movie; a bigger "moov" is not one of ours.
constexpr std::uint64_t largestMoov = 512ull * 1024 * 1024;
constexpr unsigned char enabledBit = 0x01;  // the lowest bit of tkhd's flags

// The first byte is the most significant: 00 00 01 08 gives 264. More than eight bytes would push
// the first ones out of the value.
std::uint64_t bigEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Fills the whole buffer or fails. A short read continues where it stopped, and the end of the
// file counts as failure.
bool readAt(int fd, unsigned char* into, std::size_t size, std::uint64_t at)
{
    while (size > 0) {
        ssize_t got = ::pread(fd, into, size, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        size -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

struct Box {
    std::uint64_t payload = 0;  // offset of the payload
    std::uint64_t size = 0;     // of the payload
    std::array<char, 4> type{};
};

// The boxes in [begin, end) of `bytes`; false when one runs past the end.
bool children(const std::vector<unsigned char>& bytes, std::uint64_t begin, std::uint64_t end, std::vector<Box>& out)
{
    std::uint64_t at = begin;
    // Fewer than eight bytes left over cannot hold a header; they are ignored and the result is
    // still true.
    while (at + 8 <= end) {
        std::uint64_t size = bigEndian(&bytes[at], 4);
        std::uint64_t header = 8;
        // A size of 1 means that a 64-bit size follows the type, and 0 means that the box reaches
        // to the end.
        if (size == 1) {
            if (at + 16 > end)
                return false;
            size = bigEndian(&bytes[at + 8], 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // A size below the header would wrap the payload size and could keep the loop in place.
        // Comparing with end - at avoids the overflow that at + size could have.
        if (size < header || size > end - at)
            return false;
        Box box{at + header, size - header, {}};
        std::copy_n(&bytes[at + 4], 4, box.type.begin());
        out.push_back(box);
        at += size;
    }
    return true;
}

// The result points into `boxes`, so it lasts only as long as that vector stays unchanged. `type`
// must have at least four characters.
const Box* first(const std::vector<Box>& boxes, const char* type)
{
    for (const Box& box : boxes)
        if (std::equal(box.type.begin(), box.type.end(), type))
            return &box;
    return nullptr;
}

// `bytes` starts with the box's own header, so offset plus an index into `bytes` is a position in
// the file.
struct Moov {
    std::uint64_t offset = 0;  // in the file
    std::vector<unsigned char> bytes;
    std::vector<std::uint64_t> subtitleFlags;  // offsets in `bytes` of each subtitle tkhd's last flag byte
};

// Steps over the top-level boxes by their headers, so the media data is not read, and loads only
// the moov box. A malformed track fails the whole load: skipping it could shift the numbers of the
// subtitle tracks after it, and flags would land on the wrong ones.
std::optional<Moov> load(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    auto fileSize = static_cast<std::uint64_t>(info.st_size);
    Moov moov;
    std::uint64_t at = 0, size = 0, header = 0;
    for (;;) {
        unsigned char head[16];
        if (at + 8 > fileSize || !readAt(fd, head, 8, at))
            return std::nullopt;
        size = bigEndian(head, 4);
        header = 8;
        if (size == 1) {
            if (!readAt(fd, head + 8, 8, at + 8))
                return std::nullopt;
            size = bigEndian(head + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = fileSize - at;
        }
        if (size < header || size > fileSize - at)
            return std::nullopt;
        if (std::equal(head + 4, head + 8, "moov"))
            break;
        at += size;
    }
    // Checked before the resize, so a damaged size cannot ask for a huge buffer.
    if (size > largestMoov)
        return std::nullopt;
    moov.offset = at;
    moov.bytes.resize(size);
    if (!readAt(fd, moov.bytes.data(), moov.bytes.size(), at))
        return std::nullopt;

    std::vector<Box> tracks;
    if (!children(moov.bytes, header, size, tracks))
        return std::nullopt;
    for (const Box& trak : tracks) {
        if (!std::equal(trak.type.begin(), trak.type.end(), "trak"))
            continue;
        std::vector<Box> parts, media;
        if (!children(moov.bytes, trak.payload, trak.payload + trak.size, parts))
            return std::nullopt;
        const Box* tkhd = first(parts, "tkhd");
        const Box* mdia = first(parts, "mdia");
        // The tkhd payload opens with one version byte and three flag bytes, so it needs four
        // bytes, and the enabled bit is in the byte at payload + 3.
        if (!tkhd || tkhd->size < 4 || !mdia || !children(moov.bytes, mdia->payload, mdia->payload + mdia->size, media))
            return std::nullopt;
        const Box* hdlr = first(media, "hdlr");
        // Version and flags take four bytes and a further field four more, so the handler type
        // fills bytes 8 to 11.
        if (!hdlr || hdlr->size < 12)
            return std::nullopt;
        // Text tracks are "sbtl" in MP4 files, "text" in QuickTime ones.
        const unsigned char* handler = &moov.bytes[hdlr->payload + 8];
        if (std::equal(handler, handler + 4, "sbtl") || std::equal(handler, handler + 4, "text")
            || std::equal(handler, handler + 4, "subt"))
            moov.subtitleFlags.push_back(tkhd->payload + 3);
    }
    return moov;
}

}  // namespace

// A file without subtitle tracks gives an empty list, which is different from the absent result of
// an unreadable one.
std::optional<std::vector<bool>> read(const std::filesystem::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    auto moov = load(fd.get());
    if (!moov)
        return std::nullopt;
    std::vector<bool> flags;
    for (std::uint64_t at : moov->subtitleFlags)
        flags.push_back((moov->bytes[at] & enabledBit) != 0);
    return flags;
}

// Overwrites single bytes in place, so no box changes size and no offset in the file moves. Tracks
// beyond enabled.size() keep their flags. If a write fails, the changes made before it stay in the
// file.
std::string apply(const std::filesystem::path& file, const std::vector<bool>& enabled)
{
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd)
        return "cannot open it";
    auto moov = load(fd.get());
    if (!moov)
        return "its index cannot be read";
    // Tested before the first write, so a file with too few tracks is left as it was.
    if (moov->subtitleFlags.size() < enabled.size())
        return "it has " + std::to_string(moov->subtitleFlags.size()) + " subtitle tracks, not " +
            std::to_string(enabled.size());
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        std::uint64_t at = moov->subtitleFlags[i];
        unsigned char byte = moov->bytes[at];
        // The other flag bits survive: 0x03 becomes 0x02 when switched off, and 0x02 becomes 0x03
        // when switched on.
        unsigned char wanted = enabled[i] ? (byte | enabledBit) : (byte & ~enabledBit);
        if (wanted == byte)
            continue;
        ssize_t written;
        do
            written = ::pwrite(fd.get(), &wanted, 1, static_cast<off_t>(moov->offset + at));
        while (written < 0 && errno == EINTR);
        if (written != 1)
            return "it cannot be written";
    }
    return {};
}

}  // namespace telvane::SubtitleFlags
