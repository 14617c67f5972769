// Streaming UTF-8 check, Windows-1252 and UTF-16 decoding and the bounded reads of subtitle files.
#include "subtitles/SubtitleText.h"

#include "subtitles/Unicode.h"
#include "support/Text.h"

#include <unicode/unistr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvane::SubtitleText {

namespace fs = std::filesystem;

std::string decodeWindows1252(std::string_view bytes)
{
    std::string out;
    icu::UnicodeString(bytes.data(), static_cast<int32_t>(bytes.size()), "windows-1252").toUTF8String(out);
    return out;
}

std::string decodeUtf16(std::string_view bytes, bool bigEndian)
{
    std::string out;
    auto size = static_cast<int32_t>(bytes.size() & ~std::size_t{1});
    icu::UnicodeString(bytes.data(), size, bigEndian ? "UTF-16BE" : "UTF-16LE").toUTF8String(out);
    return out;
}

std::string detectionSample(std::string_view head, bool isUtf8)
{
    std::string text = isUtf8 ? std::string(head) : decodeWindows1252(head.substr(0, sampleLimit));
    return std::string(Unicode::firstCharacters(text, sampleLimit));
}

namespace {

constexpr std::size_t chunkSize = 64 * 1024;
// What is looked at to tell subtitles from an empty download or a saved web page.
constexpr std::size_t sniffLimit = 4096;

// Why a file whose opening text (UTF-8 or single-byte) is `opening` cannot be subtitles; `whole`
// says the opening is the whole file.
std::optional<std::string> problemOf(std::string_view opening, bool whole)
{
    if (opening.starts_with("\xEF\xBB\xBF"))
        opening.remove_prefix(3);
    std::string_view text = Text::trim(opening);
    if (text.empty())
        return whole ? std::optional<std::string>("it is empty") : std::nullopt;
    if (text.front() == '<') {
        const std::string lowered = Text::asciiLower(text);
        for (std::string_view marker : {"<!doctype html", "<html", "<head", "<body", "<?xml"})
            if (lowered.find(marker) != std::string::npos)
                return "it is a web page, not subtitles";
    }
    return std::nullopt;
}

// The byte order a UTF-16 byte-order mark at the start of `bytes` names.
std::optional<std::string> utf16Mark(std::string_view bytes)
{
    if (bytes.starts_with("\xFF\xFE"))
        return "UTF-16LE";
    if (bytes.starts_with("\xFE\xFF"))
        return "UTF-16BE";
    return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> modificationTime(const struct stat& status)
{
    using namespace std::chrono;
    // Beyond this the clock's 64-bit nanoseconds would overflow.
    constexpr auto limit = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
    if (status.st_mtim.tv_sec > limit || status.st_mtim.tv_sec < -limit)
        return std::nullopt;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(status.st_mtim.tv_sec) + nanoseconds(status.st_mtim.tv_nsec)));
}

// A stat error that means there is no file to read: nothing there, a dangling or looping link.
bool meansNothingThere(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens a regular file for reading. O_NONBLOCK keeps a FIFO that took the file's place from
// holding us until a writer comes; the fstat then turns it away.
int openRegular(const fs::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Reads up to `size` bytes; the count, 0 at the end, -1 on an error.
ssize_t readSome(int fd, char* buffer, std::size_t size)
{
    for (;;) {
        ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

std::size_t leadBytes(std::string_view bytes)
{
    std::size_t count = 0;
    for (char c : bytes)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

}  // namespace

Scan scan(const fs::path& file, bool keepHead)
{
    Scan result;
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        result.kind = meansNothingThere(errno) ? Scan::Kind::notAFile : Scan::Kind::unreadable;
        if (result.kind == Scan::Kind::unreadable)
            result.problem = "it can't be read";
        return result;
    }
    result.modified = modificationTime(status);
    if (!S_ISREG(status.st_mode)) {
        result.kind = Scan::Kind::notAFile;
        return result;
    }
    result.kind = Scan::Kind::file;
    result.problem = "it can't be read";

    Descriptor fd(openRegular(file));
    if (fd.get() < 0)
        return result;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    Utf8Check check;
    std::size_t headCharacters = 0;
    std::size_t total = 0;
    std::string opening;  // the first sniffLimit bytes; for UTF-16, all that is decoded
    std::string buffer(chunkSize, '\0');
    for (;;) {
        ssize_t got = readSome(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            result.head.clear();
            return result;
        }
        if (got == 0)
            break;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        if (total == 0)
            result.utf16 = utf16Mark(chunk);
        total += chunk.size();
        if (result.utf16) {
            // Two bytes a character; the text is decoded once it is all in.
            const std::size_t keep = (keepHead ? 2 * sampleLimit : 2 * sniffLimit) + 2;
            if (opening.size() < keep)
                opening.append(chunk.substr(0, keep - opening.size()));
            if (opening.size() >= keep)
                break;
            continue;
        }
        if (opening.size() < sniffLimit)
            opening.append(chunk.substr(0, sniffLimit - opening.size()));
        check.feed(chunk);
        // Keep one character beyond the sample, so a character cut by the chunk is never the last one taken.
        if (keepHead && (result.head.size() < sampleLimit || headCharacters <= sampleLimit)) {
            result.head.append(chunk);
            headCharacters += leadBytes(chunk);
        }
        // Once the file is known not to be UTF-8, only the opening bytes still matter.
        if (check.failed() && (!keepHead || result.head.size() >= sampleLimit) && opening.size() >= sniffLimit)
            break;
    }
    result.readable = true;
    if (result.utf16) {
        std::string text = decodeUtf16(std::string_view(opening).substr(2), *result.utf16 == "UTF-16BE");
        result.problem = problemOf(text, total <= opening.size());
        if (keepHead)
            result.head = std::string(Unicode::firstCharacters(text, sampleLimit));
        return result;
    }
    result.isUtf8 = check.valid();
    result.problem = problemOf(opening, total <= opening.size());
    return result;
}

std::optional<std::string> readOpening(const fs::path& file, std::size_t limit)
{
    Descriptor fd(openRegular(file));
    if (fd.get() < 0)
        return std::nullopt;
    std::string bytes(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        ssize_t got = readSome(fd.get(), bytes.data() + filled, limit - filled);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    if (filled == limit) {
        char more;
        ssize_t got = readSome(fd.get(), &more, 1);
        if (got < 0)
            return std::nullopt;
        Utf8Check check;
        check.feed(bytes);
        if (got == 1 && check.openBytes() > 0)
            bytes.resize(filled - check.openBytes());
    }
    return bytes;
}

}  // namespace telvane::SubtitleText
