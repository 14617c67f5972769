// Where the preparer writes: the output folder, the prepared file, the part file being written
// and the hidden fingerprint file beside a prepared file.
//
//   fs::path prepared = Preparer::Output::location(source);   // Film.mkv -> Film.mp4
//   fs::path part = Preparer::Output::partFile(prepared);     // Film.mp4.XXXXXX.part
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
    // created when missing. Throws std::system_error, with the folder's path, when that
    // cannot be made.
    static std::filesystem::path folder(const std::filesystem::path& source);

    // The prepared file for `source`: "{stem}.mp4" in folder(), or "{stem} (Telvane).mp4" when that
    // is the source itself. When the name is taken by a file that is not an earlier prepared
    // output, the next free one of "{stem} (Telvane).mp4", "{stem} (Telvane 2).mp4", ... is used,
    // so a file of the user's is never replaced. Names too long for the file system are
    // shortened (FileNames::fitted).
    static std::filesystem::path location(const std::filesystem::path& source);

    // The pattern of a run's part file: the prepared file's path with ".XXXXXX.part" added,
    // where each run puts six characters of its own (PartFile.h).
    static std::filesystem::path partFile(const std::filesystem::path& prepared);
    // "." + the prepared file's name + ".telvane", beside it (shortened when too long).
    static std::filesystem::path fingerprintFile(const std::filesystem::path& prepared);
    // True when `file` carries a sign of being ours: the " (Telvane).mp4" ending or a
    // fingerprint file beside it.
    static bool isPreparedOutput(const std::filesystem::path& file);

    // "telvane-v2", the stamps of the source and the plan's sidecars, the argument list for
    // "/out" and, with subtitles, "subtitle-flags", one per line: it changes whenever the result
    // would.
    static std::string fingerprint(const std::filesystem::path& source, const std::vector<Sidecar>& sidecars,
        const Plan& plan);
    // "path|size|seconds.nanoseconds since 1970"; what cannot be read counts as 0.
    static std::string stamp(const std::filesystem::path& file);
    // The prepared file is there, not empty, and its fingerprint file says `fingerprint` and
    // the size and modification time the prepared file had when it was remembered. An older
    // fingerprint ("telvane-v1") is never fresh.
    static bool isFresh(const std::filesystem::path& prepared, const std::string& fingerprint);
    // Throws PrepareError::notEnoughSpace unless the prepared file's volume has room for a
    // source of `sourceSize` bytes (1.1 times it plus 200 MB). Passes when it cannot tell.
    static void ensureSpace(const std::filesystem::path& prepared, std::int64_t sourceSize);
    static void ensureSpace(std::int64_t sourceSize, std::optional<std::int64_t> available);
    // Writes the fingerprint file at once (whole file replaced) with the size and modification
    // time of `finished` (the file about to be moved to `prepared`; `prepared` itself when
    // absent). A failure is ignored.
    static void remember(const std::string& fingerprint, const std::filesystem::path& prepared,
        const std::optional<std::filesystem::path>& finished = std::nullopt);
};

}  // namespace telvane
