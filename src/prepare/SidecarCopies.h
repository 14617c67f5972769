// The sidecars as ffmpeg is given them in one preparation: a UTF-16 file goes as a UTF-8 copy
// (ffmpeg's own UTF-16 reading fails on some files), made in the temporary folder and removed
// when the preparation ends, however it ends.
//
//   SidecarCopies copies;
//   Plan run = plan;
//   copies.convert(run);          // run.sidecars name the copies
//   ... ffmpeg with run.ffmpegArguments(...) ...
//
// Blocking file work; one object per preparation, one thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace telvane {

struct Plan;

class SidecarCopies {
public:
    SidecarCopies() = default;
    ~SidecarCopies();
    SidecarCopies(const SidecarCopies&) = delete;
    SidecarCopies& operator=(const SidecarCopies&) = delete;

    // Points every UTF-16 sidecar of `plan` at a UTF-8 copy, with no encoding left to name. A
    // copy that cannot be made leaves that sidecar as it was (and is logged).
    void convert(Plan& plan);
    const std::vector<std::filesystem::path>& files() const { return files_; }

private:
    std::vector<std::filesystem::path> files_;
};

}  // namespace telvane
