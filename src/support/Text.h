// Small text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace telvane::Text {

// Decodes UTF-8, replacing each invalid sequence with U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);
// True when `bytes` is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);
// `text` without the ASCII white space (space, tab, line breaks, form feed, vertical tab) at
// either end.
std::string_view trim(std::string_view text);
// The non-empty pieces of `text` between any of the characters of `separators`, in order.
std::vector<std::string_view> split(std::string_view text, std::string_view separators);
// The pieces with `separator` between them.
std::string join(const std::vector<std::string>& pieces, std::string_view separator);
// ASCII lower case; other bytes unchanged.
std::string asciiLower(std::string_view text);
// "true" or "false", as log lines write booleans.
inline const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace telvane::Text
