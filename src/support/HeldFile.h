// A temporary file held with a lock for as long as its run writes it, so that a later run can
// tell the leftovers of dead runs (nobody holds them any more) from files still being written.
//
//   auto part = HeldFile::create(folder / "key.1234-0.part.jpg");  // made and locked
//   HeldFile::sweep(folder, ".part.jpg");  // in any process: removes only what no run holds
//
// The lock belongs to this object's descriptor: another program writing the same path (a
// child ffmpeg) keeps it held. Thread-safe; blocking file-system work.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace telvane {

class HeldFile {
public:
    // Creates `path`, which must not exist yet, and locks it. Absent when it cannot be made.
    static std::optional<HeldFile> create(const std::filesystem::path& path);
    // Removes the entries of `folder` whose names end in `suffix` and that no live run holds.
    static void sweep(const std::filesystem::path& folder, std::string_view suffix);

    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&&) = delete;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    // Lets go of the lock; the file itself stays (or has been renamed) as its run left it.
    ~HeldFile();

    const std::filesystem::path& path() const { return path_; }

private:
    HeldFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace telvane
