// Listing a folder's entry names as the file system gives them. Thread-safe; blocking.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvane::Folder {

// The names of the folder's entries (hidden ones included, "." and ".." left out) in the order the
// file system lists them; absent when the folder cannot be listed. An empty path lists ".".
std::optional<std::vector<std::string>> list(const std::filesystem::path& folder);

}  // namespace telvane::Folder
