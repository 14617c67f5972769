// A subtitle file next to a movie, described and ranked against the movie's name.
//
//   for (const Sidecar& sidecar : Sidecar::find("/movies/Film.2019.mkv"))   // best first
//       use(sidecar.url, sidecar.language);
//
// Plain values and pure functions; find does blocking file-system work and belongs on a worker
// thread. Thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace telvane {

struct Sidecar {
    std::filesystem::path url;
    std::optional<std::string> language;  // ISO 639-2/T
    // The distant past when the file's attributes cannot be read.
    std::chrono::system_clock::time_point modified = std::chrono::system_clock::time_point::min();
    // "CP1252" when the bytes are not UTF-8; "UTF-16LE" or "UTF-16BE" for a file with that
    // byte-order mark.
    std::optional<std::string> encoding;
    bool isForced = false;
    bool isSDH = false;
    std::int64_t score = 0;
    // Why the file cannot go into a prepared movie ("it is empty", "it is a web page, not
    // subtitles", "it can't be read"); absent for a usable file.
    std::optional<std::string> unusable;

    bool operator==(const Sidecar&) const = default;

    static constexpr std::array<std::string_view, 4> extensions{"srt", "vtt", "ass", "ssa"};
    // Folders beside a movie that are searched one level deep (compared lower-cased).
    static constexpr std::array<std::string_view, 3> subfolders{"subs", "subtitles", "sub"};
    // Words of release names; a shared one of them says more than a shared ordinary word.
    static constexpr std::array<std::string_view, 28> releaseWords{"web", "webrip", "webdl", "bluray", "brrip",
        "bdrip", "hdtv", "dvdrip", "remux", "amzn", "nf", "dsnp", "atvp", "x264", "x265", "h264", "h265", "hevc",
        "avc", "10bit", "hdr", "dv", "2160p", "1080p", "720p", "aac", "ddp", "atmos"};
    // The extensions with which folderHasOneMovie counts movies (compared lower-cased). Narrower than
    // the set that resolving a folder to its movie uses; each serves only its own rule.
    static constexpr std::array<std::string_view, 10> folderMovieExtensions{"mkv", "mp4", "m4v", "mov", "avi", "webm",
        "wmv", "ts", "m2ts", "flv"};

    // True when the lower-cased extension of `file` is a subtitle extension.
    static bool hasSubtitleExtension(const std::filesystem::path& file);

    // The subtitle files beside `movie` (and in its subtitle folders when it is the folder's only
    // movie), best first. An unreadable folder gives an empty list. Blocking.
    static std::vector<Sidecar> find(const std::filesystem::path& movie);

    // True when `name` is a prepared output of this application or its predecessor: by its name, or
    // by the hidden fingerprint file beside it among `among` (the names of the folder's entries).
    static bool isPreparedOutput(std::string_view name, const std::vector<std::string>& among);
    // The same over a hashed set of the folder's entry names, for long listings.
    static bool isPreparedOutput(std::string_view name, const std::unordered_set<std::string_view>& among);

    // The lower-cased words of `text`, split at ".", "-", "_", " ", "[", "]", "(", ")".
    static std::vector<std::string> tokens(std::string_view text);

    // True when exactly one of the entry names is a movie that is not a prepared output.
    static bool folderHasOneMovie(const std::vector<std::string>& names);

    // How well a subtitle name (without extension) matches the movie's name; higher is better.
    // (Named apart from the `score` field it fills, which C++ cannot share a name with.)
    static std::int64_t matchScore(std::string_view name, const std::vector<std::string>& nameTokens,
        std::string_view base, const std::vector<std::string>& movieTokens);
};

}  // namespace telvane
