// Copying a file under the first free one of several names, atomically: an existing file is
// never replaced, two copies running at once never take the same name, and no partial copy is
// ever seen under any of the names. Thread-safe; blocking file-system work.
//
//   auto outcome = ExclusiveCopy::toFirstFree(subtitle, folder, {folder / "Film.srt", folder / "Film.2.srt"});
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvane::ExclusiveCopy {

struct Outcome {
    std::optional<std::filesystem::path> copy;  // the name taken
    std::string error;                          // why there is no copy; empty when every name was taken
};

// Where the copy is written before it gets its name.
enum class Staging {
    anonymousFile,   // an unnamed file (O_TMPFILE) that vanishes by itself if we stop halfway;
                     // where the file system has none, a named temporary file as below
    namedTemporary,  // a hidden ".telvane-copy-XXXXXXXX" file in the folder, removed on every failure
};

// Copies the regular file `source` into `folder` (the folder of every name) under the first of
// `names` that is free. A source that is not a regular file (a FIFO, a folder) is refused unread.
Outcome toFirstFree(const std::filesystem::path& source, const std::filesystem::path& folder,
    const std::vector<std::filesystem::path>& names, Staging staging = Staging::anonymousFile);

}  // namespace telvane::ExclusiveCopy
