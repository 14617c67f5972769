// Where the preparer writes: the output folder, the prepared file, the part file being written
// and the hidden fingerprint file beside a prepared file.
//
//   fs::path prepared = Preparer::Output::location(source);   // Film.mkv -> Film.mp4
//   fs::path part = Preparer::Output::partFile(prepared);     // Film.mp4.part
//
// Blocking file-system calls: use them off the main thread.
#pragma once

#include "prepare/Preparer.h"
#include "subtitles/Sidecar.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

    // "telvane-v1", the stamps of the source and the plan's sidecars, and the argument list for
    // "/out", one per line: it changes whenever the result would.
    static std::string fingerprint(const std::filesystem::path& source, const std::vector<Sidecar>& sidecars,
        const Plan& plan);
    // "path|size|seconds since 1970"; what cannot be read counts as 0.
    static std::string stamp(const std::filesystem::path& file);
    // The prepared file is there, not empty, and its fingerprint file says `fingerprint`.
    static bool isFresh(const std::filesystem::path& prepared, const std::string& fingerprint);
    // Throws PrepareError::notEnoughSpace unless the prepared file's volume has room for a
    // source of `sourceSize` bytes (1.1 times it plus 200 MB). Passes when it cannot tell.
    static void ensureSpace(const std::filesystem::path& prepared, std::int64_t sourceSize);
    static void ensureSpace(std::int64_t sourceSize, std::optional<std::int64_t> available);
    // Writes the fingerprint file at once (whole file replaced); a failure is ignored.
    static void remember(const std::string& fingerprint, const std::filesystem::path& prepared);
};

}  // namespace telvane
