// A subtitle file next to a movie, described and ranked against the movie's name.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvane {

struct Sidecar {
    std::filesystem::path url;
    std::optional<std::string> language;  // ISO 639-2/T
    // The distant past when the file's attributes cannot be read.
    std::chrono::system_clock::time_point modified = std::chrono::system_clock::time_point::min();
    std::optional<std::string> encoding;  // "CP1252" when the bytes are not UTF-8
    bool isForced = false;
    bool isSDH = false;
    std::int64_t score = 0;

    bool operator==(const Sidecar&) const = default;

    static constexpr std::array<std::string_view, 4> extensions{"srt", "vtt", "ass", "ssa"};

    // True when the lower-cased extension of `file` is a subtitle extension.
    static bool hasSubtitleExtension(const std::filesystem::path& file);

    // The subtitle files beside `movie`, best match first. Blocking; never fails.
    static std::vector<Sidecar> find(const std::filesystem::path& movie);
};

}  // namespace telvane
