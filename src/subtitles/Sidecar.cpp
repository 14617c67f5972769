// Sidecar subtitles: finding, describing and ranking the subtitle files beside a movie.
#include "subtitles/Sidecar.h"

#include "subtitles/Folder.h"
#include "subtitles/Language.h"
#include "subtitles/SubtitleText.h"
#include "subtitles/Unicode.h"
#include "support/FileNames.h"
#include "support/Text.h"

#include <algorithm>
#include <unordered_set>

namespace telvane {

namespace fs = std::filesystem;

namespace {

// The match is exact. The tables it is used with are in lower case, so a caller must lower-case
// the word first.
template <std::size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The prepared-output rule over any way of asking whether a name is among the folder's entries.
template <class Contains>
bool preparedOutput(std::string_view name, const Contains& contains)
{
    // These endings settle the matter by the name alone, compared with case. Only other names cost
    // a lookup of the fingerprint entry, first with the current suffix and then with the older
    // one.
    if (name.ends_with(" (Telvane).mp4") || name.ends_with(" (Lumatra).mp4"))
        return true;
    std::string fingerprint = FileNames::fitted(name, ".telvane", ".");
    if (contains(fingerprint))
        return true;
    // Both suffixes are eight bytes long, so the swap keeps the name's length. It relies on the
    // fitted name ending in ".telvane".
    fingerprint.replace(fingerprint.size() - 8, 8, ".lumatra");
    return contains(fingerprint);
}

// The movies of a folder listing that are not prepared outputs.
std::vector<std::string_view> moviesAmong(const std::vector<std::string>& names,
    const std::unordered_set<std::string_view>& among)
{
    // The result holds views into the strings of `names`, so that vector must outlive it and stay
    // unchanged.
    std::vector<std::string_view> movies;
    for (const std::string& name : names) {
        std::size_t dot = name.rfind('.');
        if (dot == std::string::npos)
            continue;
        if (!isOneOf(Unicode::lowerCase(std::string_view(name).substr(dot + 1)), Sidecar::folderMovieExtensions))
            continue;
        if (!Sidecar::isPreparedOutput(name, among))
            movies.push_back(name);
    }
    return movies;
}

bool oneMovie(const std::vector<std::string>& names, const std::unordered_set<std::string_view>& among)
{
    return moviesAmong(names, among).size() == 1;
}

// One candidate as a record; absent when it is no file at all (a folder, a FIFO, a dangling link).
std::optional<Sidecar> describe(const fs::path& url, std::string_view base, const std::vector<std::string>& movieTokens)
{
    // Only the last extension goes: "Film.nl.srt" becomes "Film.nl", which leaves "nl" as the last
    // word for the language lookup.
    std::string name = url.stem().string();
    std::optional<std::string> language = Language::fromFilename(name, base);
    // The opening text is kept only when the name gave no language, since nothing else here reads
    // it.
    SubtitleText::Scan scan = SubtitleText::scan(url, !language);
    // A file that exists but can't be read is still listed, with the reason in `unusable`.
    if (scan.kind == SubtitleText::Scan::Kind::notAFile)
        return std::nullopt;

    Sidecar sidecar;
    sidecar.url = url;
    if (scan.modified)
        sidecar.modified = *scan.modified;
    if (scan.readable) {
        // UTF-16 must be tested first: `isUtf8` stays false for such a file, which would otherwise
        // be labelled CP1252.
        if (scan.utf16)
            sidecar.encoding = scan.utf16;
        else if (!scan.isUtf8)
            sidecar.encoding = "CP1252";
        // The head of a UTF-16 file is already decoded to UTF-8; other heads are raw bytes that
        // detectionSample still has to decode and cut.
        if (!language)
            language = Language::detect(scan.utf16 ? scan.head : SubtitleText::detectionSample(scan.head, scan.isUtf8));
    }
    sidecar.language = std::move(language);
    sidecar.unusable = std::move(scan.problem);

    // A word of the movie's own name never marks a subtitle ("Forced.Entry.forced.srt" is not forced).
    std::vector<std::string> nameTokens = Sidecar::tokens(name);
    bool forced = false, sdh = false;
    for (const std::string& token : nameTokens) {
        if (std::find(movieTokens.begin(), movieTokens.end(), token) != movieTokens.end())
            continue;
        forced = forced || token == "forced";
        sdh = sdh || token == "sdh" || token == "hi" || token == "cc";
    }
    sidecar.isForced = forced;
    sidecar.isSDH = sdh;
    sidecar.score = Sidecar::matchScore(name, nameTokens, base, movieTokens);
    return sidecar;
}

}  // namespace

bool Sidecar::hasSubtitleExtension(const fs::path& file)
{
    // The extension comes with its dot, which substr drops below. A file named just ".srt" has no
    // extension by the rules of std::filesystem and is turned down.
    std::string extension = file.extension().string();
    if (extension.empty())
        return false;
    return isOneOf(Unicode::lowerCase(std::string_view(extension).substr(1)), extensions);
}

bool Sidecar::isPreparedOutput(std::string_view name, const std::vector<std::string>& among)
{
    return preparedOutput(name, [&among](const std::string& entry) {
        return std::find(among.begin(), among.end(), entry) != among.end();
    });
}

bool Sidecar::isPreparedOutput(std::string_view name, const std::unordered_set<std::string_view>& among)
{
    return preparedOutput(name, [&among](const std::string& entry) { return among.count(entry) > 0; });
}

std::vector<std::string> Sidecar::tokens(std::string_view text)
{
    // The pieces are copied into strings because the lowered text they are cut from ends with this
    // call.
    const std::string lowered = Unicode::lowerCase(text);
    std::vector<std::string> pieces;
    for (std::string_view piece : Text::split(lowered, ".-_ []()"))
        pieces.emplace_back(piece);
    return pieces;
}

bool Sidecar::folderHasOneMovie(const std::vector<std::string>& names)
{
    return oneMovie(names, std::unordered_set<std::string_view>(names.begin(), names.end()));
}

std::int64_t Sidecar::matchScore(std::string_view name, const std::vector<std::string>& nameTokens, std::string_view base,
    const std::vector<std::string>& movieTokens)
{
    // A name that begins with the movie's whole name outranks what shared words add up to in
    // ordinary file names.
    if (Unicode::lowerCase(name).starts_with(Unicode::lowerCase(base)))
        return 1000;
    std::unordered_set<std::string_view> inMovie(movieTokens.begin(), movieTokens.end());
    std::unordered_set<std::string_view> counted;
    std::int64_t total = 0;
    for (const std::string& token : nameTokens) {
        // A word counts once however often it is repeated, and words the movie's name lacks add
        // nothing.
        if (!inMovie.count(token) || !counted.insert(token).second)
            continue;
        // Length is tested first, so a short number such as "2" adds 1 while "1995" adds 5. For
        // the movie "Film.1995.1080p.BluRay", the name "film 1995 bluray nl" gets 1 + 5 + 5 = 11.
        if (Unicode::characterCount(token) < 4)
            total += 1;
        else if (Unicode::hasNumericCharacter(token))
            total += 5;
        else if (isOneOf(token, releaseWords))
            total += 5;
        else
            total += 1;
    }
    return total;
}

// Candidates are chosen from folder listings by name alone; only those are then opened and scanned
// by describe, and the results are sorted last.
std::vector<Sidecar> Sidecar::find(const fs::path& movie)
{
    const fs::path folder = movie.parent_path();
    const std::string base = movie.stem().string();
    std::optional<std::vector<std::string>> names = Folder::list(folder);
    if (!names)
        return {};
    // The temporary set may go after this statement, because `movies` views the strings in
    // `names`, not the set.
    const std::vector<std::string_view> movies =
        moviesAmong(*names, std::unordered_set<std::string_view>(names->begin(), names->end()));
    // With a single movie in the folder, subtitles are accepted whatever their name, and the score
    // only orders them.
    const bool hasOneMovie = movies.size() == 1;
    const std::string lowerBase = Unicode::lowerCase(base);
    // The names of the folder's other movies that begin with this one's ("Film 2" beside "Film"):
    // a subtitle named after one of them is that movie's, not ours.
    std::vector<std::string> longerBases;
    for (std::string_view other : movies) {
        std::string otherBase = Unicode::lowerCase(fs::path(other).stem().string());
        // The strict size test keeps out this movie itself and a namesake such as "Film.mp4"
        // beside "Film.mkv", either of which would otherwise claim all of its subtitles.
        if (otherBase.size() > lowerBase.size() && otherBase.starts_with(lowerBase))
            longerBases.push_back(std::move(otherBase));
    }
    // With "film" as this movie and "film 2" as a longer one, "film.en.srt" is ours and "film
    // 2.en.srt" is not.
    const auto ours = [&](const std::string& lowerName) {
        return lowerName.starts_with(lowerBase) &&
            std::none_of(longerBases.begin(), longerBases.end(),
                [&](const std::string& other) { return lowerName.starts_with(other); });
    };

    std::vector<fs::path> candidates;
    for (const std::string& name : *names) {
        if (hasSubtitleExtension(name)) {
            // Among several movies a subtitle has to carry this movie's name, and subtitle folders
            // are not searched.
            if (hasOneMovie || ours(Unicode::lowerCase(name)))
                candidates.push_back(folder / name);
        } else if (hasOneMovie && isOneOf(Unicode::lowerCase(name), subfolders)) {
            // Only one level deep; a subfolder that cannot be listed (or is a file) adds nothing.
            if (auto inner = Folder::list(folder / name))
                for (const std::string& entry : *inner)
                    if (hasSubtitleExtension(entry))
                        candidates.push_back(folder / name / entry);
        }
    }

    const std::vector<std::string> movieTokens = tokens(base);
    std::vector<Sidecar> sidecars;
    sidecars.reserve(candidates.size());
    // Candidates that turn out not to be files, such as a folder named "x.srt", drop out here.
    for (const fs::path& candidate : candidates)
        if (auto sidecar = describe(candidate, base, movieTokens))
            sidecars.push_back(std::move(*sidecar));

    // Equal scores are ordered by file name, byte by byte. Files of the same name and score, one
    // beside the movie and one in a subtitle folder, keep the order in which they were collected.
    std::stable_sort(sidecars.begin(), sidecars.end(), [](const Sidecar& a, const Sidecar& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.url.filename().string() < b.url.filename().string();
    });
    return sidecars;
}

}  // namespace telvane
