// UTF-8 checking and lossy decoding (the WHATWG "maximal subpart" replacement rule), trimming,
// splitting and joining, escaping for terminals and logs.
#include "support/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <openssl/rand.h>
#include <random>

namespace telvane::Text {

// Checks UTF-8 with a small state machine and builds the lossy decoder and the terminal escaper on
// it; the rest are independent helpers for pieces, numbers and identifiers. A lead byte sets how
// many continuation bytes must follow and the range of the first one; each accepted continuation
// byte widens the range back to 0x80..0xBF. After E0, for example, 0x80 is rejected because the
// range starts at 0xA0. A rejection leaves the failed flag set, so feed() stops there, while the
// decoder and the escaper assign a fresh check and carry on.
Utf8Check::Step Utf8Check::step(unsigned char b)
{
    if (need_ > 0) {
        if (b < low_ || b > high_) {
            failed_ = true;
            need_ = 0;
            return Step::rejected;
        }
        low_ = 0x80;
        high_ = 0xBF;
        --need_;
        open_ = need_ ? open_ + 1 : 0;
        return need_ ? Step::more : Step::complete;
    }
    if (b < 0x80)
        return Step::complete;
    low_ = 0x80;
    high_ = 0xBF;
    // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so they
    // fall through to the rejection, as does a continuation byte with no lead.
    if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need_ = 2;
        if (b == 0xE0)
            low_ = 0xA0;  // no overlong forms
        if (b == 0xED)
            high_ = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need_ = 3;
        if (b == 0xF0)
            low_ = 0x90;
        if (b == 0xF4)
            high_ = 0x8F;  // nothing above U+10FFFF
    } else {
        failed_ = true;
        return Step::rejected;
    }
    open_ = 1;
    return Step::more;
}

// State carries over between calls, so a sequence may be split across two pieces. After a failure
// the remaining bytes are not looked at.
void Utf8Check::feed(std::string_view bytes)
{
    const char* data = bytes.data();
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size && !failed_; ++i) {
        // Runs of ASCII, the bulk of most text, are passed over eight bytes at a time.
        if (need_ == 0) {
            // Skipping is allowed only between sequences: an ASCII byte inside an open one must
            // reach step() to be rejected. A set top bit in any of the eight bytes ends the run,
            // and the bytes then go one by one until the next skip.
            while (i + 8 <= size) {
                std::uint64_t word;
                std::memcpy(&word, data + i, 8);
                if (word & 0x8080808080808080ull)
                    break;
                i += 8;
            }
            if (i >= size)
                return;
        }
        step(static_cast<unsigned char>(data[i]));
    }
}

std::string decodeUtf8Lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // Each maximal part of a sequence that cannot be completed becomes one U+FFFD.
    Utf8Check check;
    // Everything before start has been written to out; the bytes from start up to i belong to the
    // open sequence.
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        Utf8Check::Step step = check.step(b);
        if (step == Utf8Check::Step::rejected) {
            check = {};
            out.append("\xEF\xBF\xBD");
            // With i equal to start the byte was refused as a lead, and trying it again would add
            // a second U+FFFD for it. Otherwise it only ended an open sequence: F0 9F 41 gives one
            // U+FFFD for F0 9F, then 41 is checked afresh and comes out as "A".
            if (i > start) {
                // The byte that broke the sequence may start one of its own.
                step = check.step(b);
                if (step == Utf8Check::Step::rejected) {
                    check = {};
                    out.append("\xEF\xBF\xBD");
                }
            }
            // A byte that opened a new sequence stays pending, so start points at it; one that was
            // written or replaced is passed over.
            start = i + (step == Utf8Check::Step::more ? 0 : 1);
            if (step == Utf8Check::Step::complete)
                out.push_back(static_cast<char>(b));
            continue;
        }
        if (step == Utf8Check::Step::complete) {
            out.append(bytes.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    // Input that ends inside a sequence gets a single U+FFFD for the whole open part.
    if (start < bytes.size())
        out.append("\xEF\xBF\xBD");
    return out;
}

namespace {
void appendEscaped(std::string& out, const char* form, unsigned value)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, form, value);
    out += escaped;
}
}  // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    Utf8Check check;
    std::size_t start = 0;  // of the sequence being checked
    auto escapeBytes = [&](std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; ++j)
            appendEscaped(out, "\\x%02x", static_cast<unsigned char>(text[j]));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        Utf8Check::Step step = check.step(b);
        if (step == Utf8Check::Step::rejected) {
            check = {};
            // Writes the open bytes that came before b, or nothing when b was refused as a lead.
            // In that case the second step() refuses b again and it is escaped on its own.
            escapeBytes(start, i);
            // The byte that broke the sequence may start one of its own.
            step = check.step(b);
            if (step == Utf8Check::Step::rejected) {
                check = {};
                escapeBytes(i, i + 1);
                start = i + 1;
                continue;
            }
            start = i;
        }
        if (step != Utf8Check::Step::complete)
            continue;
        // A sequence that completes on its first byte is ASCII.
        if (i == start) {
            if (b == '\\')
                out += "\\\\";
            else if (b < 0x20 || b == 0x7F)
                appendEscaped(out, "\\x%02x", b);
            else
                out.push_back(static_cast<char>(b));
        } else if (i == start + 1 && static_cast<unsigned char>(text[start]) == 0xC2 && b < 0xA0) {
            // C1 characters are encoded as C2 followed by 80 to 9F, and that second byte equals
            // the code point: C2 9B is U+009B.
            appendEscaped(out, "\\u%04x", b);  // C1: U+0080 to U+009F
        } else {
            out.append(text.substr(start, i + 1 - start));
        }
        start = i + 1;
    }
    // Escapes a sequence cut off by the end of the text; otherwise start equals the size and
    // nothing is added.
    escapeBytes(start, text.size());
    return out;
}

bool isValidUtf8(std::string_view bytes)
{
    Utf8Check check;
    check.feed(bytes);
    return check.valid();
}

// The result points into the caller's characters and must not outlive them. Once a first non-space
// is found, a last one exists too, so the length is at least 1.
std::string_view trim(std::string_view text)
{
    constexpr std::string_view space = " \t\n\r\f\v";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The pieces are views into text. For "a,,b" split at ",", the empty range between the commas is
// skipped, leaving "a" and "b".
std::vector<std::string_view> split(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        // Clamping turns "no separator found" into the end of the text, so the last piece is kept
        // and start then passes the size, ending the loop.
        std::size_t end = std::min(text.find_first_of(separators, start), text.size());
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator)
{
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i)
            text.append(separator);
        text.append(pieces[i]);
    }
    return text;
}

std::string asciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string sixDecimals(double value)
{
    // The largest values need 309 digits, a point, six decimals and perhaps a sign: 317
    // characters.
    char text[400];  // 1e308 with six decimals fits
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return error == std::errc() ? std::string(text, end) : "0.000000";
}

std::string randomUuid()
{
    unsigned char bytes[16];
    // The system's random device fills the bytes when OpenSSL cannot.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device device;
        for (auto& byte : bytes)
            byte = static_cast<unsigned char>(device());
    }
    // The high half of byte 6 holds the version and the top two bits of byte 8 the variant: F3 in
    // byte 6 becomes 43.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789ABCDEF";
    std::string id;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        id += hex[bytes[i] >> 4];
        id += hex[bytes[i] & 15];
    }
    return id;
}

std::string numberText(double value)
{
    // 2^63 itself is out of range: the test is strict.
    if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 9223372036854775808.0)
        return std::to_string(static_cast<long long>(value));
    // Fractions, infinities, NaN and whole numbers too large for the cast arrive here; the
    // shortest form of a double fits in 32 characters.
    char text[32];
    auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

}  // namespace telvane::Text
