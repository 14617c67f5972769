// Finding, describing and ranking the subtitle files beside a movie.
#include "subtitles/Sidecar.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace telvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using Names = std::vector<std::string>;

// Plain English subtitle text that detection recognises.
std::string englishText()
{
    // Twenty identical cues in pure ASCII: the text passes as UTF-8, so a file holding it reports
    // no encoding ("-") while its language still comes out as eng.
    std::string text;
    for (int i = 1; i <= 20; ++i)
        text += std::to_string(i) + "\n00:00:01,000 --> 00:00:03,000\nI know what you want, and that is not the way.\n\n";
    return text;
}

// German in Windows-1252 whose only stop word is "für": found only when "\xfc" is read as "ü".
std::string germanWindows1252()
{
    // Sixty lines of ten bytes each. The byte 0xFC can't occur in UTF-8, so the strict check has
    // to fail before the Windows-1252 reading, and with it the German word, comes into play.
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "f\xfcr xyzzy\n";
    return text;
}

// One line per record, relative to `folder`: "name language encoding score [forced] [sdh]".
std::string summary(const std::vector<Sidecar>& sidecars, const fs::path& folder)
{
    // The order of `sidecars` is kept, so comparing this text also checks the ranking. A missing
    // language or encoding prints as "-", and the path is made relative by text alone, without
    // touching the disk.
    std::string out;
    for (const Sidecar& sidecar : sidecars) {
        out += sidecar.url.lexically_relative(folder).string() + " " + sidecar.language.value_or("-") + " " +
            sidecar.encoding.value_or("-") + " " + std::to_string(sidecar.score);
        if (sidecar.isForced)
            out += " forced";
        if (sidecar.isSDH)
            out += " sdh";
        out += "\n";
    }
    return out;
}

TEST(Sidecar, Tokens)
{
    // Separators at either end or in a row yield no empty tokens, repeats are kept in order, and
    // lower-casing reaches beyond ASCII. A byte that is not UTF-8 passes through unchanged instead
    // of being dropped or replaced.
    const std::vector<std::pair<std::string, Names>> cases{
        {"The.Movie.2019.1080p", {"the", "movie", "2019", "1080p"}},
        {"a--b__c [d](e) f", {"a", "b", "c", "d", "e", "f"}},
        {"Movie.movie", {"movie", "movie"}},
        {"ÉTÉ.Noël", {"été", "noël"}},
        {"...", {}},
        {"", {}},
        {"x\xff.Y", {"x\xff", "y"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Sidecar::tokens(text), expected) << text;
}

TEST(Sidecar, PreparedOutputs)
{
    struct Case {
        std::string name;
        Names among;
        bool expected;
    };
    // A name can qualify by itself, through the exact unnumbered suffix with .mp4, or through a
    // hidden fingerprint among its neighbours. The fingerprint must carry the full file name:
    // ".Film.mp4.telvane" vouches for "Film.mp4" but not for "Film.mkv", and a difference in case
    // breaks the match.
    const std::vector<Case> cases{
        {"Film (Telvane).mp4", {}, true},
        {"Film (Lumatra).mp4", {}, true},
        {"Film (telvane).mp4", {}, false},  // the name test is exact
        {"Film (Telvane).mkv", {}, false},
        {"Film.mp4", {"Film.mp4", ".Film.mp4.telvane"}, true},
        {"Film.mp4", {".Film.mp4.lumatra"}, true},
        {"Film.mp4", {".film.mp4.telvane"}, false},
        {"Film.mp4", {"Film.mp4.telvane", ".Film.mp4"}, false},
        // Later prepared copies take numbered names and always have their fingerprint.
        {"Film (Telvane 2).mp4", {"Film (Telvane 2).mp4", ".Film (Telvane 2).mp4.telvane"}, true},
        {"Film (Telvane 12).mp4", {".Film (Telvane 12).mp4.telvane"}, true},
        {"Film.mkv", {".Film.mp4.telvane"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sidecar::isPreparedOutput(c.name, c.among), c.expected) << c.name;
        // The set holds views into the strings of `c.among`, which must outlive it. Both overloads
        // have to give the same answer for each case.
        std::unordered_set<std::string_view> set(c.among.begin(), c.among.end());
        EXPECT_EQ(Sidecar::isPreparedOutput(c.name, set), c.expected) << c.name;
    }
}

TEST(Sidecar, FolderHasOneMovie)
{
    // Prepared outputs are taken out before counting. With "A.mkv", "A (Telvane 2).mp4", its
    // fingerprint and "A (Telvane).mp4", both copies drop out and one movie is left; a prepared
    // copy alone leaves none, which is false just like an empty folder. A bare "mkv" is a name
    // without an extension, so it doesn't count.
    const std::vector<std::pair<Names, bool>> cases{
        {{"A.mkv"}, true},
        {{"A.mkv", "B.mkv"}, false},
        {{"A.mkv", "A (Telvane).mp4"}, true},
        {{"A.mkv", "B.mp4", ".B.mp4.telvane"}, true},
        {{"A.mkv", "A (Telvane 2).mp4", ".A (Telvane 2).mp4.telvane", "A (Telvane).mp4"}, true},
        {{"A.MKV", "notes.txt", "A.srt"}, true},
        {{"A.mkv", "B.M2TS"}, false},
        {{"A.vob"}, false},  // not one of the ten that are counted here
        {{"A.mkv", "B.mpg"}, true},
        {{"A (Telvane).mp4"}, false},
        {{}, false},
        {{"mkv", "A.mkv"}, true},
    };
    for (const auto& [names, expected] : cases) {
        // Joins the names only to label a failure, since the list itself is the input.
        std::string shown;
        for (const auto& name : names)
            shown += name + ", ";
        EXPECT_EQ(Sidecar::folderHasOneMovie(names), expected) << shown;
    }
}

TEST(Sidecar, Score)
{
    struct Case {
        std::string name, base;
        std::int64_t expected;
    };
    // A name that starts with the movie's base, ignoring case, gets 1000 outright. Otherwise the
    // distinct shared tokens are added up: 5 for one with a numeric character or for a longer
    // release word such as "remux", 1 for the rest. "Other.720p" against "Film.720p" shares just
    // "720p" and gets 5.
    const std::vector<Case> cases{
        {"The.Movie.2019.1080p.BluRay.x264.nl", "The.Movie.2019.1080p.BluRay.x264", 1000},
        {"the.movie.2019.1080p.bluray.x264.whatever", "The.Movie.2019.1080p.BluRay.x264", 1000},
        {"Movie.Title.2019.BluRay", "The.Movie.2019.1080p.BluRay.x264", 11},  // movie 1, 2019 5, bluray 5
        {"Other.HDR.WEB", "Film.HDR.WEB", 2},  // release words of three characters count 1
        {"Other.720p", "Film.720p", 5},
        {"Other.Movie.Movie", "The.Movie", 1},  // a shared token counts once
        {"Something.Else", "The.Movie", 0},
        {"Other.Remux", "Film.REMUX", 5},
        {"Other.Part½", "Film.Part½", 5},  // numeric in the Unicode sense
        {"2_English", "The.Movie", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sidecar::matchScore(c.name, Sidecar::tokens(c.name), c.base, Sidecar::tokens(c.base)), c.expected)
            << c.name << " / " << c.base;
}

TEST(Sidecar, FindWorkedExample)
{
    TempDir dir;
    fs::path movie = dir.write("The.Movie.2019.1080p.BluRay.x264.mkv", "");
    // The language here comes from the "nl" in the name, reported in its three-letter form nld.
    // The other two names carry no such tag at their end, so "2_English.srt" gets eng from its
    // text and the empty file gets none.
    dir.write("The.Movie.2019.1080p.BluRay.x264.nl.srt", "1\n00:00:01,000 --> 00:00:02,000\nHallo\n");
    dir.write("Movie.Title.2019.BluRay.srt", "");
    dir.write("Subs/2_English.srt", englishText());

    EXPECT_EQ(summary(Sidecar::find(movie), dir.path()),
        "The.Movie.2019.1080p.BluRay.x264.nl.srt nld - 1000\n"
        "Movie.Title.2019.BluRay.srt - - 11\n"
        "Subs/2_English.srt eng - 0\n");

    // A second movie makes it unclear whose the loosely named files are. The result shrinks to
    // names starting with the base: the file scoring 11 and the one in Subs both disappear.
    dir.write("Other.Film.mkv", "");
    EXPECT_EQ(summary(Sidecar::find(movie), dir.path()), "The.Movie.2019.1080p.BluRay.x264.nl.srt nld - 1000\n");
}

TEST(Sidecar, WithTwoMoviesOnlyNamesStartingWithTheBaseAreFound)
{
    TempDir dir;
    fs::path movie = dir.write("A.mkv", "");
    dir.write("B.mkv", "");
    dir.write("A.en.srt", "");
    dir.write("a.fr.vtt", "");
    dir.write("B.en.srt", "");
    // This name starts with the right base and is still left out, because subtitle folders are not
    // searched when the folder holds more than one movie.
    dir.write("Subs/A.de.srt", "");
    // Both score 1000, so the file name decides, and by byte value "A" (0x41) comes before "a"
    // (0x61).
    EXPECT_EQ(summary(Sidecar::find(movie), dir.path()), "A.en.srt eng - 1000\na.fr.vtt fra - 1000\n");
}

TEST(Sidecar, ASubtitleNamedAfterALongerMovieNameIsThatMoviesOnly)
{
    TempDir dir;
    fs::path film = dir.write("Film.mkv", "");
    fs::path two = dir.write("Film 2.mkv", "");
    fs::path twenty = dir.write("FILM 20.mp4", "");
    // Each subtitle goes to the movie with the longest base that begins its name. "Film 20.de.srt"
    // starts with "Film", "Film 2" and "FILM 20" alike and belongs to the last. "Film 3.fr.srt"
    // has no movie of its own, so it falls back to "Film".
    for (const char* name : {"Film.en.srt", "Film 2.en.srt", "film 2.nl.srt", "Film 20.de.srt", "Film 3.fr.srt"})
        dir.write(name, "");
    // "Film 3" sorts ahead of "Film.en" because a space (0x20) is smaller than a dot (0x2E).
    EXPECT_EQ(summary(Sidecar::find(film), dir.path()), "Film 3.fr.srt fra - 1000\nFilm.en.srt eng - 1000\n");
    EXPECT_EQ(summary(Sidecar::find(two), dir.path()), "Film 2.en.srt eng - 1000\nfilm 2.nl.srt nld - 1000\n");
    EXPECT_EQ(summary(Sidecar::find(twenty), dir.path()), "Film 20.de.srt deu - 1000\n");
}

TEST(Sidecar, NamesCompareInOneNormalForm)
{
    TempDir dir;
    // Here "é" is the single code point U+00E9, while the names below also spell it as "e" plus
    // U+0301. The two look alike but differ in bytes, so a plain prefix comparison would miss the
    // match.
    fs::path composed = dir.write("Am\xc3\xa9lie.mkv", "");
    dir.write("Other.mkv", "");
    dir.write("Ame\xcc\x81lie.fr.srt", "");     // the accent as a combining mark
    dir.write("Ame\xcc\x81lie 2.mkv", "");      // a longer movie, written decomposed
    dir.write("Am\xc3\xa9lie 2.en.srt", "");
    // Normalising is for comparing only: the reported name keeps the bytes it has on disk, which
    // are needed to open the file. The longer movie claims "Amélie 2.en.srt" although the two are
    // written in different forms.
    EXPECT_EQ(summary(Sidecar::find(composed), dir.path()), "Ame\xcc\x81lie.fr.srt fra - 1000\n");
    EXPECT_EQ(summary(Sidecar::find(dir / "Ame\xcc\x81lie 2.mkv"), dir.path()), "Am\xc3\xa9lie 2.en.srt eng - 1000\n");
}

TEST(Sidecar, WithOneMovieEverySubtitleAndTheSubtitleFoldersAreSearched)
{
    // Each set adds a prepared copy, recognised by its name or by its fingerprint, that must not
    // count as a second movie. If it did, the search would narrow to names starting with "A" and
    // find nothing here.
    const std::vector<Names> companions{
        {"A (Telvane).mp4"},
        {"B.mp4", ".B.mp4.telvane"},
        {"B.mp4", ".B.mp4.lumatra"},
        {"A (Telvane 2).mp4", ".A (Telvane 2).mp4.telvane"},
    };
    for (const Names& extra : companions) {
        // A new folder for each set, so that files from the previous round can't change the number
        // of movies.
        TempDir dir;
        fs::path movie = dir.write("A.mkv", "");
        for (const auto& name : extra)
            dir.write(name, "");
        dir.write("Other.srt", "");
        dir.write("subs/one.srt", "");
        dir.write("Subtitles/two.ass", "");
        dir.write("SUB/three.SSA", "");
        dir.write("SUB/notes.txt", "");
        dir.write("Subs/deeper/four.srt", "");  // one level only
        dir.write("Extras/five.srt", "");       // not a subtitle folder
        // All four score 0 and are ordered by file name without the folder: "Other", "one",
        // "three", "two". Sorting by whole path would put SUB/three.SSA before subs/one.srt.
        EXPECT_EQ(summary(Sidecar::find(movie), dir.path()),
            "Other.srt - - 0\nsubs/one.srt - - 0\nSUB/three.SSA - - 0\nSubtitles/two.ass - - 0\n")
            << extra.front();
    }
}

TEST(Sidecar, ExtensionAndPrefixIgnoreCase)
{
    TempDir dir;
    fs::path movie = dir.write("a.mkv", "");
    // The second movie forces the prefix test. With a.mkv alone the subtitle would be found
    // whatever its name, and the case-insensitive comparison would go unproved.
    dir.write("B.mkv", "");
    dir.write("A.EN.SRT", "");
    EXPECT_EQ(summary(Sidecar::find(movie), dir.path()), "A.EN.SRT eng - 1000\n");
}

TEST(Sidecar, ForcedAndSdhComeFromWordsOutsideTheMovieName)
{
    struct Case {
        std::string movie, subtitle;
        bool forced, sdh;
    };
    // Words that occur in the movie's name don't count as markers, even when repeated:
    // "Forced.Entry.forced.srt" is not forced because "forced" is already part of the title. The
    // short words "hi", "sdh" and "cc" mark SDH in either case of letters, while "hearing" does
    // not.
    const std::vector<Case> cases{
        {"Forced.Entry.mkv", "Forced.Entry.srt", false, false},
        {"Forced.Entry.mkv", "Forced.Entry.forced.srt", false, false},
        {"Other.Movie.mkv", "Other.Movie.forced.srt", true, false},
        {"Other.Movie.mkv", "Other.Movie.FORCED.en.srt", true, false},
        {"Movie.mkv", "Movie.HI.srt", false, true},
        {"Movie.mkv", "Movie.SDH.srt", false, true},
        {"Movie.mkv", "Movie.cc.srt", false, true},
        {"Movie.mkv", "Movie.hearing.srt", false, false},
        {"Movie.mkv", "Movie.en.sdh.forced.srt", true, true},
        {"Hi.Mom.mkv", "Hi.Mom.srt", false, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::path movie = dir.write(c.movie, "");
        dir.write(c.subtitle, "");
        auto found = Sidecar::find(movie);
        // Stops this test before `found[0]` is read from an empty result.
        ASSERT_EQ(found.size(), 1u) << c.subtitle;
        EXPECT_EQ(found[0].isForced, c.forced) << c.subtitle;
        EXPECT_EQ(found[0].isSDH, c.sdh) << c.subtitle;
    }
}

TEST(Sidecar, EncodingAndLanguageFromTheText)
{
    TempDir dir;
    fs::path movie = dir.write("Film.mkv", "");
    // The single letters in these names fix the order of the results and give no language, so what
    // is reported comes from the contents. An encoding is named only when the text is not UTF-8:
    // "é €" in file e is valid and shows "-", while the lone 0xE9 in file f makes it CP1252.
    // Neither has enough words for a language.
    dir.write("Film.a.srt", germanWindows1252());
    dir.write("Film.b.srt", germanWindows1252() + "\x81\x8d");  // bytes the code page leaves undefined
    dir.write("Film.c.srt", englishText());
    dir.write("Film.d.srt", "\xef\xbb\xbf" + englishText());  // with a byte-order mark
    dir.write("Film.e.srt", "caf\xc3\xa9 \xe2\x82\xac");
    dir.write("Film.f.srt", "caf\xe9");
    dir.write("Film.g.srt", "");
    EXPECT_EQ(summary(Sidecar::find(movie), dir.path()),
        "Film.a.srt deu CP1252 1000\n"
        "Film.b.srt deu CP1252 1000\n"
        "Film.c.srt eng - 1000\n"
        "Film.d.srt eng - 1000\n"
        "Film.e.srt - - 1000\n"
        "Film.f.srt - CP1252 1000\n"
        "Film.g.srt - - 1000\n");
}

// `text` (ASCII) as UTF-16 with a byte-order mark.
std::string utf16(std::string_view text, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // Each ASCII character becomes two bytes, one of them zero: "A" is 41 00 in little-endian
    // order and 00 41 in big-endian. Building from a braced list keeps the zero, where a C string
    // would end at it.
    for (char c : text)
        out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
}

TEST(Sidecar, Utf16ByItsByteOrderMarkAndFilesWithoutSubtitles)
{
    TempDir dir;
    fs::path movie = dir.write("Film.mkv", "");
    dir.write("Film.a.srt", utf16(englishText(), false));
    dir.write("Film.b.srt", utf16(englishText(), true));
    // White space counts as empty once the byte-order mark is set aside, here as in file e. The
    // encoding is still reported for UTF-16, since the mark alone settles it.
    dir.write("Film.c.srt", utf16(" \r\n", false));
    dir.write("Film.d.srt", "");
    dir.write("Film.e.srt", "\xef\xbb\xbf\r\n\t\n");
    // A page is recognised after leading white space and whatever the case of its doctype. File g
    // shows that the same test works on decoded UTF-16, and a tag such as <i> in file h is not
    // enough to reject a file.
    dir.write("Film.f.srt", "\n<!doctype HTML>\n<html lang=\"en\"><body>Not found</body></html>");
    dir.write("Film.g.srt", utf16("<html><body>Access denied</body></html>", false));
    dir.write("Film.h.srt", "<i>1</i>\n" + englishText());  // markup, but no page
    dir.write("Film.i.srt", std::string(5000, ' ') + englishText());  // text only after the first look
    std::string out;
    for (const Sidecar& sidecar : Sidecar::find(movie))
        out += sidecar.url.filename().string() + " " + sidecar.language.value_or("-") + " " +
            sidecar.encoding.value_or("-") + " " + sidecar.unusable.value_or("usable") + "\n";
    EXPECT_EQ(out,
        "Film.a.srt eng UTF-16LE usable\n"
        "Film.b.srt eng UTF-16BE usable\n"
        "Film.c.srt - UTF-16LE it is empty\n"
        "Film.d.srt - - it is empty\n"
        "Film.e.srt - - it is empty\n"
        "Film.f.srt - - it is a web page, not subtitles\n"
        "Film.g.srt - UTF-16LE it is a web page, not subtitles\n"
        "Film.h.srt eng - usable\n"
        "Film.i.srt eng - usable\n");
}

TEST(Sidecar, LargeFilesAreCheckedWhole)
{
    TempDir dir;
    fs::path movie = dir.write("Film.mkv", "");
    // Two-byte and three-byte characters fall across every read boundary.
    std::string utf8 = englishText();
    // Each round adds ten bytes: two for "é", three for "€" and five for " the ".
    while (utf8.size() < 3'000'000)
        utf8 += "\xc3\xa9\xe2\x82\xac the ";
    dir.write("Film.valid.srt", utf8);
    // One bad byte after three million good ones turns the whole file into CP1252. Checking just
    // an opening part would call this file UTF-8, and so would ignoring a sequence left unfinished
    // at the end, as in the next file.
    dir.write("Film.late.srt", utf8 + "\xff");  // one bad byte at the very end
    dir.write("Film.cut.srt", utf8 + "\xe2\x82");  // a character cut short at the end
    EXPECT_EQ(summary(Sidecar::find(movie), dir.path()),
        "Film.cut.srt eng CP1252 1000\n"
        "Film.late.srt eng CP1252 1000\n"
        "Film.valid.srt eng - 1000\n");
}

TEST(Sidecar, EqualScoresAreOrderedByFileName)
{
    TempDir dir;
    fs::path movie = dir.write("Film.mkv", "");
    dir.write("b.srt", "");
    dir.write("a.srt", "");
    dir.write("B.srt", "");
    dir.write("Subs/a.srt", "");
    auto found = Sidecar::find(movie);
    ASSERT_EQ(found.size(), 4u);
    // Names compare by byte, so "B" (0x42) comes before "a" (0x61). The two files called a.srt tie
    // on score and name, and the test leaves open which folder's comes first.
    EXPECT_EQ(found[0].url.filename(), "B.srt");
    EXPECT_EQ(found[1].url.filename(), "a.srt");
    EXPECT_EQ(found[2].url.filename(), "a.srt");
    EXPECT_EQ(found[3].url.filename(), "b.srt");
}

TEST(Sidecar, EntriesThatAreNoFilesAreSkippedWithoutBlocking)
{
    TempDir dir;
    fs::path movie = dir.write("Film.mkv", "");
    fs::create_directory(dir / "Film.folder.srt");
    // Opening a FIFO for reading waits until a writer appears, and none ever does here. The kind
    // of entry has to be known before a blocking open, or the search would hang.
    ASSERT_EQ(::mkfifo((dir / "Film.fifo.srt").c_str(), 0644), 0);
    fs::create_symlink(dir / "missing.txt", dir / "Film.gone.srt");
    fs::path real = dir.write("elsewhere/real.txt", englishText());
    // A link to a regular file is followed for its text, which gives eng, but it is listed under
    // its own name. The target's .txt extension doesn't matter.
    fs::create_symlink(real, dir / "Film.link.srt");
    ASSERT_EQ(::mkfifo((dir / "subs").c_str(), 0644), 0);  // a subtitle "folder" that is a FIFO
    EXPECT_EQ(summary(Sidecar::find(movie), dir.path()), "Film.link.srt eng - 1000\n");
}

TEST(Sidecar, ModificationDate)
{
    TempDir dir;
    fs::path movie = dir.write("Film.mkv", "");
    fs::path subtitle = dir.write("Film.srt", "");
    // The first entry is the access time and the second the modification time. They differ so that
    // reading the wrong one fails, and the 456,000,000 nanoseconds check that the fraction of a
    // second survives.
    const struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'123, 456'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, subtitle.c_str(), times, 0), 0);
    auto found = Sidecar::find(movie);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].modified,
        std::chrono::system_clock::time_point(std::chrono::seconds(1'600'000'123) + std::chrono::milliseconds(456)));
}

TEST(Sidecar, UnreadableFoldersAndFiles)
{
    // Permission bits don't hold back root, and the expectations below need the locked paths to be
    // refused.
    if (test::ranAsNobody())
        return;
    TempDir dir;
    fs::path movie = dir.write("Film.mkv", "");
    dir.write("Film.en.srt", englishText());
    fs::path locked = dir.write("Film.srt", englishText());
    fs::permissions(locked, fs::perms::none);
    dir.write("Subs/inside.srt", "");
    // A subtitle folder that can't be listed is passed over without costing the results from the
    // movie's own folder.
    fs::permissions(dir / "Subs", fs::perms::none);
    // The unreadable file keeps its place, with no encoding and no language from its text.
    std::vector<Sidecar> found = Sidecar::find(movie);
    EXPECT_EQ(summary(found, dir.path()), "Film.en.srt eng - 1000\nFilm.srt - - 1000\n");
    // ffmpeg could not read it either: a preparation leaves it out.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].unusable, "it can't be read");

    TempDir closed;
    fs::path inside = closed.write("Film.mkv", "");
    closed.write("Film.en.srt", "");
    fs::permissions(closed.path(), fs::perms::none);
    // When the movie's own folder can't be listed, the result is empty and no exception escapes.
    EXPECT_EQ(summary(Sidecar::find(inside), closed.path()), "");
    // Gives the owner access again, without which the contents of either folder could not be
    // listed or deleted. The locked file can stay as it is, since deleting it depends on its
    // folder's permissions.
    fs::permissions(closed.path(), fs::perms::owner_all);
    fs::permissions(dir / "Subs", fs::perms::owner_all);
}

TEST(Sidecar, AwkwardNames)
{
    TempDir dir;
    // A leading dash, both kinds of quotes, a line break and two bytes that are not UTF-8 must all
    // come through unchanged, and the prefix must still match for a score of 1000.
    const std::string base = "-My \"Film\" 'x'\n\xff\xfe (2019)";
    fs::path movie = dir.write(base + ".mkv", "");
    dir.write(base + ".en.srt", "");
    dir.write(base + ".srt", englishText());
    dir.write("--help.srt", "");
    EXPECT_EQ(summary(Sidecar::find(movie), dir.path()),
        base + ".en.srt eng - 1000\n" + base + ".srt eng - 1000\n--help.srt - - 0\n");
}

TEST(Sidecar, RelativeMoviePath)
{
    TempDir dir;
    dir.write("Film.mkv", "");
    dir.write("Film.en.srt", "");
    fs::path previous = fs::current_path();
    // A bare file name has an empty parent path, which must be taken as the current folder. The
    // result stays relative too, without a leading "./".
    fs::current_path(dir.path());
    auto found = Sidecar::find("Film.mkv");
    // The working directory belongs to the whole process. It is put back before the assertion,
    // which would otherwise leave the function early with later tests running in the wrong folder.
    fs::current_path(previous);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].url, "Film.en.srt");
}

}  // namespace
}  // namespace telvane
