// Renaming without replacing, on renameat2(2).
#include "support/Rename.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>

namespace telvane::Rename {

// Makes one kernel call and returns errno as a value, read only after a failure, for the caller to
// sort with unsupported.
int withoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace telvane::Rename
