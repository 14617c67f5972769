// Moving a damaged defaults store aside, so that a new one can start in its place while the old
// one stays for a person to look at.
//
//   if (DefaultsRecovery::isDamaged(error.primaryCode())) aside = DefaultsRecovery::moveAside(file, why);
//
// Thread-safe; blocking file-system work.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace telvane::DefaultsRecovery {

// Whether SQLite's result code says the file holds no store of ours: damaged, not a database, or a
// database without our table. Only such a file is moved aside; one that merely cannot be written
// (or read at this moment) is the user's intact store.
bool isDamaged(int primaryCode);

// Renames a broken store "defaults.sqlite3.corrupt-{stamp}", with its write-ahead log beside
// it under the matching name so the two stay one database. The shared-memory index is only a
// cache of the log and is removed. Absent (with `problem` set) when the file cannot be moved.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file, std::string& problem);

}  // namespace telvane::DefaultsRecovery
