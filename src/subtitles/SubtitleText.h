// Reading a subtitle file's bytes for what its description needs: its encoding (UTF-8 checked over
// the whole file, streamed in bounded memory; UTF-16 by its byte-order mark), the opening text that
// language detection reads, and whether it holds subtitles at all (an empty download or a saved
// web page does not).
// Safe with folders, FIFOs and dangling links: those are reported, never opened for reading.
// Thread-safe; blocking file-system work.
#pragma once

#include "support/Text.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telvane::SubtitleText {

// How much detection reads: the first 120,000 bytes of a Windows-1252 file, the first 120,000
// characters of a UTF-8 one.
inline constexpr std::size_t sampleLimit = 120000;

// The streaming UTF-8 check that scan uses.
using Utf8Check = Text::Utf8Check;

// Windows-1252 bytes as UTF-8. The five bytes that the code page leaves undefined become the
// C1 controls of the same value, so decoding never fails.
std::string decodeWindows1252(std::string_view bytes);

// UTF-16 bytes (after the byte-order mark) as UTF-8; a final odd byte is dropped.
std::string decodeUtf16(std::string_view bytes, bool bigEndian);

// The text that language detection reads from the opening bytes of a file: the UTF-8 text when the
// file is UTF-8, else the first sampleLimit bytes as Windows-1252; at most sampleLimit characters.
std::string detectionSample(std::string_view head, bool isUtf8);

struct Scan {
    enum class Kind {
        file,        // a regular file (possibly through a link); the fields below say what was read
        notAFile,    // a folder, FIFO, socket, device, or a link to nothing: not a subtitle file
        unreadable,  // it could not be looked at or opened
    };
    Kind kind = Kind::unreadable;
    std::optional<std::chrono::system_clock::time_point> modified;  // absent when unknown
    bool readable = false;  // the whole file was read
    bool isUtf8 = false;    // meaningful when readable
    // "UTF-16LE" or "UTF-16BE" for a file that opens with that byte-order mark (isUtf8 is false).
    std::optional<std::string> utf16;
    // The opening text: the bytes, enough for detectionSample (for UTF-16, up to sampleLimit
    // characters already as UTF-8); empty unless asked for.
    std::string head;
    // Why the file cannot serve as subtitles ("it is empty", "it is a web page, not subtitles",
    // "it can't be read"); absent when it looks like subtitles.
    std::optional<std::string> problem;
};

// Looks at `file` and, for a regular file, streams it whole to check UTF-8, keeping the opening
// bytes when `keepHead` is set. Never blocks on a FIFO.
Scan scan(const std::filesystem::path& file, bool keepHead);

// Up to `limit` opening bytes of a regular file; absent when it cannot be read or is not a file.
// A UTF-8 character cut in two by the limit is dropped, so the opening of a long UTF-8 file
// still reads as UTF-8.
std::optional<std::string> readOpening(const std::filesystem::path& file, std::size_t limit);

}  // namespace telvane::SubtitleText
