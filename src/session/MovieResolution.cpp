// Turning what the user handed over into one movie file, and placing a dropped subtitle
// next to its movie under a name that the sidecar search matches to it.
#include "session/Session.h"

#include "subtitles/ExclusiveCopy.h"
#include "subtitles/Folder.h"
#include "subtitles/Language.h"
#include "subtitles/Sidecar.h"
#include "subtitles/SubtitleText.h"
#include "subtitles/Unicode.h"
#include "support/Diagnostics.h"
#include "support/Text.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace telvane {

namespace fs = std::filesystem;

namespace {

constexpr int maxCopyNames = 20;

// The folder a path lies in; "." for a bare relative name.
fs::path folderOf(const fs::path& url)
{
    fs::path folder = url.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

std::optional<fs::path> largestMovieIn(const fs::path& folder)
{
    std::optional<std::vector<std::string>> names = Folder::list(folder);
    if (!names)
        return std::nullopt;
    const std::unordered_set<std::string_view> among(names->begin(), names->end());

    std::optional<std::string> best;
    std::int64_t bestSize = 0;
    for (const std::string& name : *names) {
        std::string extension = fs::path(name).extension().string();
        if (extension.empty())
            continue;
        extension = Unicode::lowerCase(std::string_view(extension).substr(1));
        if (std::find(Session::movieExtensions.begin(), Session::movieExtensions.end(), extension) ==
            Session::movieExtensions.end())
            continue;
        if (Sidecar::isPreparedOutput(name, among))
            continue;
        // A folder, FIFO or dangling link with a movie's name is no movie; a file whose
        // attributes cannot be read still is one, of size 0.
        std::int64_t size = 0;
        struct stat status {};
        if (::stat((folder / name).c_str(), &status) == 0) {
            if (!S_ISREG(status.st_mode))
                continue;
            size = static_cast<std::int64_t>(status.st_size);
        } else if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
            continue;
        }
        if (!best || size > bestSize) {
            best = name;
            bestSize = size;
        }
    }
    if (!best)
        return std::nullopt;
    return (folder / *best).lexically_normal();
}

// The language of a subtitle from its opening text; absent when it cannot be read or is unclear.
std::optional<std::string> detectFromText(const fs::path& subtitle)
{
    std::optional<std::string> opening = SubtitleText::readOpening(subtitle, SubtitleText::sampleLimit);
    if (!opening)
        return std::nullopt;
    if (Text::isValidUtf8(*opening))
        return Language::detect(*opening);
    return Language::detect(SubtitleText::decodeWindows1252(*opening));
}

}  // namespace

std::optional<fs::path> Session::resolveMovie(const fs::path& url)
{
    struct stat status {};
    if (::stat(url.c_str(), &status) != 0)
        return std::nullopt;
    if (S_ISDIR(status.st_mode))
        return largestMovieIn(url);
    if (Sidecar::hasSubtitleExtension(url))
        return largestMovieIn(folderOf(url));
    return url.lexically_normal();
}

std::optional<fs::path> Session::adopt(const fs::path& subtitle, const fs::path& movie)
{
    const fs::path folder = folderOf(movie);
    const std::string stem = movie.stem().string();
    std::optional<std::string> language = Language::fromFilename(subtitle.stem().string(), stem);
    if (!language)
        language = detectFromText(subtitle);

    const std::string tag = language ? "." + *language : "";
    const std::string extension = Unicode::lowerCase(subtitle.extension().string());
    std::vector<fs::path> names;
    for (int n = 1; n <= maxCopyNames; ++n)
        names.push_back(folder / (stem + tag + (n == 1 ? "" : "." + std::to_string(n)) + extension));

    // With every name taken there is nothing to copy, and nothing to report.
    const auto taken = [](const fs::path& name) {
        struct stat status {};
        return ::lstat(name.c_str(), &status) == 0;
    };
    if (std::all_of(names.begin(), names.end(), taken))
        return std::nullopt;

    ExclusiveCopy::Outcome outcome = ExclusiveCopy::toFirstFree(subtitle, folder, names);
    if (!outcome.copy && !outcome.error.empty())
        logger().error("subtitle copy failed: " + outcome.error);
    return outcome.copy;
}

}  // namespace telvane
