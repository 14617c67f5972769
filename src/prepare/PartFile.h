// The file one preparation writes before it becomes the prepared file: a name of its own beside
// the prepared file ("Film.mp4.a1B2c3.part"), locked for as long as its run lives, so two runs
// of one movie never touch each other's file and clean-up takes only what a dead run left.
//
//   PartFile part(prepared);     // removes dead runs' part files, makes and locks ours
//   ... ffmpeg writes part.path() in place (-truncate 0): truncating would make ext4 flush
//   ... the whole file to disk when ffmpeg closes it ...
//   part.install(prepared);      // one step; otherwise the destructor removes ours
//
// Blocking file-system calls: use it off the main thread. One object per run, one thread.
#pragma once

#include "support/FileDescriptor.h"

#include <filesystem>

namespace telvane {

class PartFile {
public:
    // Throws std::system_error when no part file can be made in the prepared file's folder.
    explicit PartFile(const std::filesystem::path& prepared);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // True while nothing has been written to the file: a writer may then open it without
    // truncating it. False also when its size cannot be read.
    bool isEmpty() const;
    // Moves the finished file to `prepared` in one step, replacing what is there. Throws
    // std::filesystem::filesystem_error when that fails.
    void install(const std::filesystem::path& prepared);

    // The part files of `prepared` whose run has ended (their lock is free), also the one name
    // that older versions used: removed, failures ignored.
    static void removeLeftovers(const std::filesystem::path& prepared);

private:
    std::filesystem::path path_;
    FileDescriptor lock_;  // holds the lock on our file; closing it releases the lock
    bool installed_ = false;
};

}  // namespace telvane
