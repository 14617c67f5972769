// `telvane sidecars FILE [--json]`: the subtitle files that would go with a movie, best first,
// with what was learnt about each.
#include "app/Commands.h"

#include "subtitles/Sidecar.h"
#include "support/Text.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace telvane::app {

namespace fs = std::filesystem;

namespace {

// Floor rounds towards the past, so half a second before 1970 gives -1, where a plain duration
// cast would give 0.
std::int64_t secondsSince1970(std::chrono::system_clock::time_point time)
{
    return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::string asJson(const std::vector<Sidecar>& sidecars)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Sidecar& sidecar : sidecars) {
        nlohmann::ordered_json entry;
        entry["path"] = sidecar.url.string();
        // The explicit JSON value on one side lets nullptr convert to JSON null, so the key is
        // present even when the language is unknown; the encoding works the same way.
        entry["language"] = sidecar.language ? nlohmann::ordered_json(*sidecar.language) : nullptr;
        entry["encoding"] = sidecar.encoding ? nlohmann::ordered_json(*sidecar.encoding) : nullptr;
        entry["forced"] = sidecar.isForced;
        entry["sdh"] = sidecar.isSDH;
        entry["score"] = sidecar.score;
        entry["modified"] = secondsSince1970(sidecar.modified);
        list.push_back(std::move(entry));
    }
    // JSON text must be UTF-8: bytes of a name that are not come out as U+FFFD.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string asTable(const std::vector<Sidecar>& sidecars)
{
    std::string out = "score  language  encoding  forced  sdh    file\n";
    for (const Sidecar& sidecar : sidecars) {
        // The padded columns take 42 characters when every value fits its width. Widths are
        // minimums, so a longer value shifts the row, and snprintf cuts the row at 95 characters.
        // The path is appended outside this buffer and so keeps its full length.
        char line[96];
        std::snprintf(line, sizeof line, "%5lld  %-8s  %-8s  %-6s  %-5s  ", static_cast<long long>(sidecar.score),
            sidecar.language.value_or("-").c_str(), sidecar.encoding.value_or("-").c_str(),
            sidecar.isForced ? "yes" : "no", sidecar.isSDH ? "yes" : "no");
        out += line + Text::printable(sidecar.url.string()) + "\n";
    }
    return out;
}

}  // namespace

// Checks the path first, then builds the whole output as one string before writing. A missing file
// is a failure, a folder is a usage error, and finding no subtitles still counts as success.
int runSidecarsCommand(const Invocation& invocation)
{
    const std::string& argument = invocation.arguments.front();
    std::error_code error;
    fs::path movie = fs::absolute(argument, error);
    if (error) {
        std::fprintf(stderr, "telvane: %s: %s\n", argument.c_str(), error.message().c_str());
        return exitFailure;
    }
    // Works on the text alone: /films/./a/../b.mkv becomes /films/b.mkv.
    movie = movie.lexically_normal();
    struct stat status {};
    // stat follows symbolic links, so a link to a folder is refused below like the folder itself.
    if (::stat(movie.c_str(), &status) != 0) {
        std::fprintf(stderr, "telvane: %s: %s\n", argument.c_str(), std::generic_category().message(errno).c_str());
        return exitFailure;
    }
    if (S_ISDIR(status.st_mode)) {
        std::fprintf(stderr, "telvane: %s is a folder; give the movie file\n", argument.c_str());
        return exitUsage;
    }

    std::vector<Sidecar> sidecars = Sidecar::find(movie);
    std::string text;
    // With --json an empty result still prints [], so a reader gets valid JSON; otherwise standard
    // output stays empty and the notice goes to standard error.
    if (invocation.has("--json"))
        text = asJson(sidecars);
    else if (!sidecars.empty())
        text = asTable(sidecars);
    else
        std::fprintf(stderr, "No subtitle files found for %s.\n", Text::printable(movie.filename().string()).c_str());
    // Output is buffered, so an error such as a full disk may only show at the flush. Empty text
    // passes, since zero bytes written equals its size.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::perror("telvane: writing the list");
        return exitFailure;
    }
    return exitOk;
}

}  // namespace telvane::app
