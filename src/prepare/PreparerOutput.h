// Where the preparer writes: the output folder, the prepared file, the part file being written
// and the hidden fingerprint file beside a prepared file.
//
//   fs::path prepared = Preparer::Output::location(source);   // Film.mkv -> Film.mp4
//   fs::path part = Preparer::Output::partFile(prepared);     // Film.mp4.part
//
// Blocking file-system calls: use them off the main thread.
#pragma once

#include "prepare/Preparer.h"

#include <filesystem>

namespace telvane {

struct Preparer::Output {
    // The source's folder when it is writable; otherwise "Telvane" in the videos folder,
    // created when missing (a failure to create it is ignored).
    static std::filesystem::path folder(const std::filesystem::path& source);

    // The prepared file for `source`: "{stem}.mp4" in folder(), or "{stem} (Telvane).mp4" when that
    // is the source itself. When the name is taken by a file that is not an earlier prepared
    // output, the next free one of "{stem} (Telvane).mp4", "{stem} (Telvane 2).mp4", ... is used,
    // so a file of the user's is never replaced.
    static std::filesystem::path location(const std::filesystem::path& source);

    // The prepared file's path with ".part" added.
    static std::filesystem::path partFile(const std::filesystem::path& prepared);
    // "." + the prepared file's name + ".telvane", beside it.
    static std::filesystem::path fingerprintFile(const std::filesystem::path& prepared);
    // True when `file` carries a sign of being ours: the " (Telvane).mp4" ending or a
    // fingerprint file beside it.
    static bool isPreparedOutput(const std::filesystem::path& file);
};

}  // namespace telvane
