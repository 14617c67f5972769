// Names and places of prepared files.
#include "prepare/PreparerOutput.h"

#include "prepare/Plan.h"
#include "prepare/PrepareError.h"
#include "support/FileNames.h"
#include "support/Paths.h"
#include "support/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace telvane {

namespace fs = std::filesystem;

namespace {

// Only the unnumbered ending is matched by name: "Film (Telvane 2).mp4" does not end this way, so
// isPreparedOutput() knows such a file by its fingerprint file alone.
constexpr std::string_view preparedEnding = " (Telvane).mp4";

// The link itself is examined, not its target, so a dangling link still occupies its name.
bool isPresent(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// The same file as the source, by name or, on a folder that ignores letter case, by identity.
bool isSource(const fs::path& candidate, const fs::path& source)
{
    // The comparison by name comes first because equivalent() reports an error when a path does
    // not exist, and an error counts here as a different file.
    if (candidate.lexically_normal() == source.lexically_normal())
        return true;
    std::error_code error;
    return fs::equivalent(candidate, source, error) && !error;
}

// A name we may write to: nothing there, or an earlier prepared output that is not the source.
bool isFree(const fs::path& candidate, const fs::path& source)
{
    // This must precede the prepared-output test: a source called "Film (Telvane).mp4" carries our
    // ending and would otherwise be offered as its own output.
    if (isSource(candidate, source))
        return false;
    if (!isPresent(candidate))
        return true;
    // A directory is refused even when its name has our ending, since a file cannot be renamed
    // over it. Links to directories are refused too, as is_directory() follows them.
    std::error_code error;
    if (fs::is_directory(candidate, error))
        return false;
    return Preparer::Output::isPreparedOutput(candidate);
}

}  // namespace

fs::path Preparer::Output::folder(const fs::path& source)
{
    // A bare file name has an empty parent path and so goes to the fallback folder.
    fs::path own = source.lexically_normal().parent_path();
    if (!own.empty() && ::access(own.c_str(), W_OK) == 0)
        return own;
    fs::path fallback = Paths::videosDir() / "Telvane";
    std::error_code error;
    fs::create_directories(fallback, error);
    if (error || !fs::is_directory(fallback))
        throw std::system_error(error ? error : std::make_error_code(std::errc::not_a_directory),
            "Couldn't create the folder " + fallback.string());
    return fallback;
}

// Gives the same name again on later runs, which is what lets isFresh() find earlier work. With a
// user's own Film.mp4 beside Film.mkv, the first run gets "Film (Telvane).mp4"; the next finds
// that name taken, recognises the ending and returns it again. Nothing is created or reserved
// here.
fs::path Preparer::Output::location(const fs::path& given)
{
    fs::path source = given.lexically_normal();
    fs::path dir = folder(source);
    std::string stem = source.stem().string();
    fs::path candidate = dir / FileNames::fitted(stem, ".mp4");
    if (isFree(candidate, source))
        return candidate;
    for (int number = 1;; ++number) {
        std::string suffix = number == 1 ? " (Telvane).mp4" : " (Telvane " + std::to_string(number) + ").mp4";
        candidate = dir / FileNames::fitted(stem, suffix);
        if (isFree(candidate, source))
            return candidate;
    }
}

// Kept in the prepared file's own folder, so that moving it into place is a rename within one file
// system.
fs::path Preparer::Output::partFile(const fs::path& prepared)
{
    return prepared.parent_path() / FileNames::fitted(prepared.filename().string(), ".XXXXXX.part");
}

fs::path Preparer::Output::fingerprintFile(const fs::path& prepared)
{
    return prepared.parent_path() / FileNames::fitted(prepared.filename().string(), ".telvane", ".");
}

bool Preparer::Output::isPreparedOutput(const fs::path& file)
{
    std::string name = file.filename().string();
    // The length test guards the subtraction: with a shorter name the unsigned result would wrap
    // and compare() would throw std::out_of_range.
    if (name.size() >= preparedEnding.size() && name.compare(name.size() - preparedEnding.size(), preparedEnding.size(), preparedEnding) == 0)
        return true;
    // The fingerprint file's presence is enough; whether its content still matches is for
    // isFresh() to decide.
    return isPresent(fingerprintFile(file));
}

namespace {

// "size|seconds.nanoseconds" of what `info` describes; "0|0.000000000" without it.
std::string sizeAndTime(const struct stat* info)
{
    std::int64_t size = info ? static_cast<std::int64_t>(info->st_size) : 0;
    std::int64_t seconds = info ? static_cast<std::int64_t>(info->st_mtim.tv_sec) : 0;
    long nanoseconds = info ? info->st_mtim.tv_nsec : 0;
    char fraction[16];
    // Padding to nine digits keeps the fraction unambiguous: 5 ns gives ".000000005", not ".5".
    std::snprintf(fraction, sizeof fraction, ".%09ld", nanoseconds);
    return std::to_string(size) + "|" + std::to_string(seconds) + fraction;
}

// The last line of a fingerprint file: the prepared file it was written for.
std::string outputStamp(const struct stat& info) { return "output|" + sizeAndTime(&info); }

}  // namespace

// Links are followed, so the target's size and time count, while the path is recorded as given. A
// file that cannot be examined gives "path|0|0.000000000", so the stamp changes once it can be.
std::string Preparer::Output::stamp(const fs::path& file)
{
    struct stat info {};
    bool known = ::stat(file.c_str(), &info) == 0;
    return file.string() + "|" + sizeAndTime(known ? &info : nullptr);
}

std::string Preparer::Output::fingerprint(const fs::path& source, const std::vector<Sidecar>& sidecars, const Plan& plan)
{
    std::string text = "telvane-v2\n" + stamp(source);
    for (const auto& sidecar : sidecars)
        text += "\n" + stamp(sidecar.url);
    // The fixed "/out" and faststart off keep the text independent of the output's name and of
    // which attempt succeeded, so a file finished by the faststart retry is still found fresh.
    std::vector<std::string> arguments = plan.ffmpegArguments(source, "/out", false);
    // How the part file is opened does not change what is written: files prepared before it
    // was opened in place stay fresh.
    for (auto it = arguments.begin(); it != arguments.end() && it + 1 != arguments.end(); ++it) {
        // Option and value go together. The erase invalidates the iterators, so the loop has to
        // end here.
        if (*it == "-truncate" && *(it + 1) == "0") {
            arguments.erase(it, it + 2);
            break;
        }
    }
    text += "\n" + Text::join(arguments, " ");
    // Files written before the subtitle tracks' enabled flags were set after ffmpeg are not reused.
    if (!plan.subtitles.empty())
        text += "\nsubtitle-flags";
    return text;
}

bool Preparer::Output::isFresh(const fs::path& prepared, const std::string& fingerprint)
{
    struct stat info {};
    if (::stat(prepared.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1)
        return false;
    // Including the prepared file's present size and time makes it stale as soon as it is altered
    // or replaced, even if source and plan are unchanged.
    const std::string expected = fingerprint + "\n" + outputStamp(info);
    std::ifstream in(fingerprintFile(prepared), std::ios::binary);
    if (!in)
        return false;
    // A fingerprint is a few hundred bytes; anything much longer is not one of ours.
    std::string content(expected.size() + 1, '\0');
    // One byte more than expected is requested, so a longer file yields a longer string and fails
    // the comparison. Reading fewer bytes than asked is the normal case, hence gcount() rather
    // than the stream's state.
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(in.gcount()));
    return Text::isValidUtf8(content) && content == expected;
}

void Preparer::Output::ensureSpace(std::int64_t sourceSize, std::optional<std::int64_t> available)
{
    if (!available)
        return;
    // A source of 4,000,000,000 bytes needs 4,600,000,000; exactly that much free space passes.
    auto needed = static_cast<std::int64_t>(static_cast<double>(sourceSize) * 1.1) + 200'000'000;
    if (*available < needed)
        throw PrepareError::notEnoughSpace(needed, *available);
}

void Preparer::Output::ensureSpace(const fs::path& prepared, std::int64_t sourceSize)
{
    std::error_code error;
    // The folder is asked, since the prepared file itself may not exist yet.
    fs::space_info space = fs::space(prepared.parent_path(), error);
    std::optional<std::int64_t> available;
    // The standard library marks a value it could not determine with -1, which would otherwise
    // read as a huge amount of space.
    if (!error && space.available != static_cast<std::uintmax_t>(-1))
        available = static_cast<std::int64_t>(space.available);
    ensureSpace(sourceSize, available);
}

// Called before the part file is installed, which works because a rename keeps size and
// modification time. The text goes to a temporary file first, so a reader sees the old fingerprint
// or the whole new one.
void Preparer::Output::remember(const std::string& fingerprint, const fs::path& prepared,
    const std::optional<fs::path>& finished)
{
    struct stat info {};
    if (::stat(finished.value_or(prepared).c_str(), &info) != 0)
        return;
    const std::string content = fingerprint + "\n" + outputStamp(info);
    fs::path target = fingerprintFile(prepared);
    std::string temporary = (target.parent_path() / FileNames::fitted(target.filename().string(), ".XXXXXX", ".")).string();
    // The six X's are replaced inside the string itself, so `temporary` names the real file from
    // here on.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    const char* data = content.data();
    size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        // A write interrupted by a signal is repeated; a partial one continues from where it
        // stopped.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    ::fchmod(fd, 0644);
    // close() stands first so that it runs even after a failed write; its own result counts
    // because some write errors surface only there.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0)
        ::unlink(temporary.c_str());
}

}  // namespace telvane
