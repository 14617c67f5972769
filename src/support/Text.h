// Small text helpers shared by every layer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace telvane::Text {

// Strict UTF-8 check fed piece by piece, so a file can be checked without holding it whole. The one
// reading of UTF-8's rules (no overlong forms, no surrogates, nothing above U+10FFFF).
class Utf8Check {
public:
    void feed(std::string_view bytes);
    // True when every byte fed so far is UTF-8 and no sequence is left open.
    bool valid() const { return !failed_ && need_ == 0; }
    // True once an invalid byte has been seen; nothing fed later can make the text valid.
    bool failed() const { return failed_; }
    // Bytes of a sequence that is still open at the end of what was fed (0 when none).
    std::size_t openBytes() const { return failed_ ? 0 : open_; }

    enum class Step { more, complete, rejected };
    // Takes one byte: the sequence wants more, is complete, or the byte does not fit (which
    // fails the check; a rejected byte is not part of the open sequence).
    Step step(unsigned char byte);

private:
    bool failed_ = false;
    unsigned need_ = 0;  // continuation bytes still expected
    unsigned open_ = 0;  // bytes of the open sequence seen so far
    unsigned char low_ = 0x80, high_ = 0xBF;  // allowed range of the next continuation byte
};

// Decodes UTF-8, replacing each invalid sequence with U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);
// True when `bytes` is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);
// Text from outside (a receiver's name, a header, a file name) for a terminal or a log line:
// control characters (C0, DEL, C1), bytes that are not UTF-8 and the backslash itself come out
// escaped ("\x0a", "\u009b", "\xff", "\\"), so it stays on its line and cannot drive the
// terminal; other UTF-8 is unchanged.
std::string printable(std::string_view text);
// `text` without the ASCII white space (space, tab, line breaks, form feed, vertical tab) at
// either end.
std::string_view trim(std::string_view text);
// The non-empty pieces of `text` between any of the characters of `separators`, in order.
std::vector<std::string_view> split(std::string_view text, std::string_view separators);
// The pieces with `separator` between them.
std::string join(const std::vector<std::string>& pieces, std::string_view separator);
// ASCII lower case; other bytes unchanged.
std::string asciiLower(std::string_view text);
// `value` with six decimals ("%.6f") in the C locale, whatever the user's locale says.
std::string sixDecimals(double value);
// A fresh random (version 4) UUID in upper case, "8A1F...-....-4...-....-............".
std::string randomUuid();
// A number from a peer as text: the digits of a whole number a 64-bit integer holds, else the
// shortest text that reads back the same ("-6707", "1e+300", "0.5"); never an undefined cast.
std::string numberText(double value);
// "true" or "false", as log lines write booleans.
inline const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace telvane::Text
