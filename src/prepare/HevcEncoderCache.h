// The HEVC encoders found on this machine, kept in a file of the cache folder, so that the trial
// encodes run once per machine instead of once per process.
//
//   HevcEncoderCache cache(Paths::cacheHome() / "Telvane" / "hevc-encoders.json", "/dev/dri");
//   auto found = cache.find(ffmpeg, tenBit);   // worker thread: may run ffmpeg
//   ... an encode with found.encoder fails:  cache.forget(ffmpeg, tenBit);
//
// An answer holds while the ffmpeg at that path keeps its size and modification time and the
// render nodes stay the same. Thread-safe: one lock for the process; between processes the file
// is replaced in one step and the last writer wins.
#pragma once

#include "prepare/HevcEncoder.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace telvane {

class HevcEncoderCache {
public:
    // What an answer is valid for.
    struct Key {
        std::string ffmpeg;
        std::uintmax_t size = 0;
        std::int64_t modified = 0;             // nanoseconds since 1970
        std::vector<std::string> renderNodes;  // file names, sorted
        bool operator==(const Key&) const = default;
    };
    struct Found {
        HevcEncoder encoder;
        bool kept = false;  // taken from the file, not found by trials just now
    };

    HevcEncoderCache(std::filesystem::path file, std::filesystem::path renderNodeFolder);

    // The kept answer for this ffmpeg and bit depth, or the one the trials find now (then kept).
    // The trials skip the encoders this ffmpeg was not built with. Nothing is kept when the
    // trials were stopped or ffmpeg cannot be looked at.
    Found find(const std::filesystem::path& ffmpeg, bool tenBit, std::stop_token stop = {}) const;
    // Drops the kept answer for this ffmpeg and bit depth; the list of its encoders stays.
    void forget(const std::filesystem::path& ffmpeg, bool tenBit) const;

    static std::optional<Key> keyFor(const std::filesystem::path& ffmpeg, const std::filesystem::path& renderNodeFolder);
    // The encoder names of `ffmpeg -encoders`; absent when that fails or says nothing usable.
    static std::optional<std::set<std::string>> encodersOf(const std::filesystem::path& ffmpeg, std::stop_token stop = {});
    static std::optional<std::set<std::string>> readEncoderList(std::string_view text);

private:
    std::filesystem::path file_;
    std::filesystem::path renderNodeFolder_;
};

}  // namespace telvane
