// Renaming that never replaces what stands at the new name, in one step of the file system.
//
//   int error = Rename::withoutReplacing(part, name);   // 0, EEXIST, or another errno value
//   if (Rename::unsupported(error)) ... the file system cannot; fall back in the caller's way
//
// Thread-safe.
#pragma once

#include <filesystem>

namespace telvane::Rename {

// Renames `from` to `to` when nothing is at `to` (renameat2 with RENAME_NOREPLACE). 0 on success,
// otherwise the errno value: EEXIST when `to` is taken.
int withoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// True for the errors of a file system (or kernel) that cannot rename without replacing.
bool unsupported(int error);

}  // namespace telvane::Rename
