// Names and places of prepared files.
#include "prepare/PreparerOutput.h"

#include "support/Paths.h"

#include <unistd.h>

namespace telvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view preparedEnding = " (Telvane).mp4";

bool isPresent(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// The same file as the source, by name or, on a folder that ignores letter case, by identity.
bool isSource(const fs::path& candidate, const fs::path& source)
{
    if (candidate.lexically_normal() == source.lexically_normal())
        return true;
    std::error_code error;
    return fs::equivalent(candidate, source, error) && !error;
}

// A name we may write to: nothing there, or an earlier prepared output that is not the source.
bool isFree(const fs::path& candidate, const fs::path& source)
{
    if (isSource(candidate, source))
        return false;
    if (!isPresent(candidate))
        return true;
    std::error_code error;
    if (fs::is_directory(candidate, error))
        return false;
    return Preparer::Output::isPreparedOutput(candidate);
}

}  // namespace

fs::path Preparer::Output::folder(const fs::path& source)
{
    fs::path own = source.lexically_normal().parent_path();
    if (!own.empty() && ::access(own.c_str(), W_OK) == 0)
        return own;
    fs::path fallback = Paths::videosDir() / "Telvane";
    std::error_code ignored;
    fs::create_directories(fallback, ignored);
    return fallback;
}

fs::path Preparer::Output::location(const fs::path& given)
{
    fs::path source = given.lexically_normal();
    fs::path dir = folder(source);
    std::string stem = source.stem().string();
    fs::path candidate = dir / (stem + ".mp4");
    if (isFree(candidate, source))
        return candidate;
    for (int number = 1;; ++number) {
        std::string suffix = number == 1 ? " (Telvane).mp4" : " (Telvane " + std::to_string(number) + ").mp4";
        candidate = dir / (stem + suffix);
        if (isFree(candidate, source))
            return candidate;
    }
}

fs::path Preparer::Output::partFile(const fs::path& prepared)
{
    fs::path part = prepared;
    part += ".part";
    return part;
}

fs::path Preparer::Output::fingerprintFile(const fs::path& prepared)
{
    return prepared.parent_path() / ("." + prepared.filename().string() + ".telvane");
}

bool Preparer::Output::isPreparedOutput(const fs::path& file)
{
    std::string name = file.filename().string();
    if (name.size() >= preparedEnding.size() && name.compare(name.size() - preparedEnding.size(), preparedEnding.size(), preparedEnding) == 0)
        return true;
    return isPresent(fingerprintFile(file));
}

}  // namespace telvane
