// Lower-casing (composed, NFC) and character counting over UTF-8 with ICU, tolerant of invalid bytes.
#include "subtitles/Unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace telvane::Unicode {

namespace {

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Steps over the character at `i`; the code point, or a negative value for an invalid sequence.
UChar32 next(std::string_view text, std::size_t& i)
{
    // A sequence is at most four bytes, so a four-byte window keeps ICU's 32-bit index small.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + i);
    auto length = static_cast<int32_t>(std::min<std::size_t>(text.size() - i, 4));
    int32_t offset = 0;
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    i += static_cast<std::size_t>(offset);
    return c;
}

void appendLower(std::string& out, std::string_view validRun)
{
    if (isAscii(validRun)) {
        for (char c : validRun)
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        return;
    }
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(validRun.data(), static_cast<int32_t>(validRun.size())));
    text.toLower(icu::Locale::getRoot());
    // One normal form, so that a name written decomposed (as some file systems and tools do)
    // matches the same name written composed.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(text, status);
        if (U_SUCCESS(status))
            text = std::move(composed);
    }
    text.toUTF8String(out);
}

}  // namespace

std::string lowerCase(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    if (isAscii(text)) {
        appendLower(out, text);
        return out;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        std::size_t end = i;
        while (end < text.size()) {
            std::size_t probe = end;
            if (next(text, probe) < 0)
                break;
            end = probe;
        }
        if (end > start)
            appendLower(out, text.substr(start, end - start));
        i = end;
        if (i < text.size()) {
            std::size_t after = i;
            next(text, after);
            out.append(text.substr(i, after - i));
            i = after;
        }
    }
    return out;
}

std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count)
        next(text, i);
    return count;
}

std::string_view firstCharacters(std::string_view text, std::size_t count)
{
    std::size_t i = 0;
    for (std::size_t taken = 0; taken < count && i < text.size(); ++taken)
        next(text, i);
    return text.substr(0, i);
}

bool hasNumericCharacter(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        UChar32 c = next(text, i);
        if (c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
            return true;
    }
    return false;
}

}  // namespace telvane::Unicode
