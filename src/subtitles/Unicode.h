// Unicode-aware text helpers for names and subtitle text: lower-casing in one normal form, counting
// characters.
// Bytes that are not UTF-8 (file names may hold any) pass through unchanged. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace telvane::Unicode {

// Full Unicode lower case of the UTF-8 parts of `text`, in the composed normal form (NFC), so that
// names compare equal however their accents were written; invalid byte sequences are kept as they
// are, so two different non-UTF-8 names never become equal.
std::string lowerCase(std::string_view text);

// Number of characters (code points); each invalid byte sequence counts as one.
std::size_t characterCount(std::string_view text);

// The first `count` characters of `text` (all of it when it has fewer).
std::string_view firstCharacters(std::string_view text, std::size_t count);

// True when any character of `text` has a Unicode numeric value (digits, fractions, numerals).
bool hasNumericCharacter(std::string_view text);

}  // namespace telvane::Unicode
