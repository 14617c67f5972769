// Release version numbers: digits separated by dots, compared part by part as numbers.
//
//   VersionNumber::compare("1.10", "1.9");   // > 0: 1.10 is the later release
//   VersionNumber::isValid("1.2-beta");      // false
//
// Stateless; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace telvane::VersionNumber {

// Longer text is not taken for a version (a feed could send anything).
inline constexpr std::size_t maximumLength = 32;

// True for "1", "1.0", "10.2.3": one or more groups of ASCII digits joined by single dots.
bool isValid(std::string_view text);
// Negative, zero or positive as `a` is an earlier, the same or a later release than `b`.
// Missing trailing parts count as zero ("1.0" equals "1"). Absent when either is not a version.
std::optional<int> compare(std::string_view a, std::string_view b);

}  // namespace telvane::VersionNumber
