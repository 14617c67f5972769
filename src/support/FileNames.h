// File names that fit the file system, and paths in one form for comparing.
//
//   FileNames::fitted(longName, ".telvane", ".")   // ".{name}.telvane", shortened when too long
//   FileNames::standardized("dir/./")              // "dir"
//
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace telvane::FileNames {

// The longest name a Linux file system allows, in bytes.
inline constexpr std::size_t maxLength = 255;

// prefix + name + suffix when that fits in maxLength bytes; otherwise the name is cut (never
// inside a UTF-8 sequence) and "~" and eight hexadecimal digits of the whole name's SHA-256 are
// put behind it, so the same name always gives the same shortened one.
std::string fitted(std::string_view name, std::string_view suffix, std::string_view prefix = "");

// lexically_normal() without a trailing separator ("a/./b/" and "a/b" are the same), except
// for the root itself.
std::filesystem::path standardized(const std::filesystem::path& path);

}  // namespace telvane::FileNames
