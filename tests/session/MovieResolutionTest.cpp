// Finding the movie in what the user handed over, copying a dropped subtitle next to its movie,
// and what the open flow makes of both.
#include "session/Session.h"

#include "common/MemoryDefaults.h"
#include "common/TestSupport.h"
#include "subtitles/Folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace telvane {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::TempDir;

// Twenty cues with the same English sentence. Where a file name such as "x.srt" says nothing about
// the language, this text alone has to lead detection to "eng".
std::string englishText()
{
    std::string text;
    for (int i = 1; i <= 20; ++i)
        text += std::to_string(i) + "\n00:00:01,000 --> 00:00:03,000\nI know what you want, and that is not the way.\n\n";
    return text;
}

// Text whose language is none that detection knows.
std::string finnishText()
{
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "Hyvää huomenta, kaikki ystävät täällä kotona.\n";
    return text;
}

// Makes a file of the given size without writing its content: the file is created empty and
// resize_file extends it, so a "movie" of a megabyte costs next to nothing. Size is what ranks
// movies in these tests.
fs::path sized(const TempDir& dir, const std::string& name, std::uintmax_t size)
{
    fs::path file = dir.write(name, "");
    fs::resize_file(file, size);
    return file;
}

// The names in a folder as a set, so comparisons don't depend on the order of the listing. A
// listing that fails also gives an empty set, so comparing with an empty set would not tell the
// two apart; the tests here compare with sets that hold at least the movie.
std::set<std::string> entries(const fs::path& folder)
{
    auto names = Folder::list(folder);
    return names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>{};
}

// Turns an optional path into plain text, so that a mismatch in the permission tests prints the
// path that was returned.
std::string show(const std::optional<fs::path>& path) { return path ? path->string() : "(absent)"; }

// -- Resolving

TEST(ResolveMovie, FolderResolvesToItsLargestMovie)
{
    TempDir dir;
    sized(dir, "A.mkv", 700'000);
    fs::path b = sized(dir, "B.mp4", 1'200'000);
    // Both decoys are larger than B.mp4 (5,000,000 and 3,000,000 bytes against 1,200,000), so
    // picking the largest file without looking at its extension would fail here.
    sized(dir, "notes.txt", 5'000'000);
    sized(dir, "B.srt", 3'000'000);
    EXPECT_EQ(Session::resolveMovie(dir.path()), b);
    EXPECT_EQ(Session::resolveMovie(dir.path() / ""), b);  // a trailing "/"
}

// A folder's listing order is up to the file system, so the expected winner isn't written down but
// taken from Folder::list itself. The test relies on the unchanged folder being listed in the same
// order both times.
TEST(ResolveMovie, EqualSizesKeepTheFirstListed)
{
    TempDir dir;
    sized(dir, "One.mkv", 1000);
    sized(dir, "Two.mkv", 1000);
    sized(dir, "Small.mkv", 10);
    std::string first;
    const std::vector<std::string> names = Folder::list(dir.path()).value();
    for (const auto& name : names)
        if (name != "Small.mkv" && first.empty())
            first = name;
    EXPECT_EQ(Session::resolveMovie(dir.path()), dir / first);
}

TEST(ResolveMovie, PreparedOutputsAreNoCandidates)
{
    // One folder to build: the files with their sizes, and the name that must be chosen, or
    // nullopt when none of them qualifies.
    struct Case {
        std::vector<std::pair<std::string, std::uintmax_t>> files;
        std::optional<std::string> expected;
    };
    // Sizes are set so that a wrong candidate would win. In the third row Film.mp4 has 1000 bytes
    // against 10 for Other.mkv, but the hidden ".Film.mp4.telvane" beside it rules it out, so
    // Other.mkv is expected. A name ending in "(Telvane)" or "(Lumatra)" is ruled out without such
    // a companion; "(Telvane 2)" is tested together with one. "Film.MPG" shows that the case of
    // the extension doesn't matter.
    const std::vector<Case> cases{
        {{{"Film.mp4", 10}, {"Film (Telvane).mp4", 1000}}, "Film.mp4"},
        {{{"Film (Telvane).mp4", 1000}}, std::nullopt},
        {{{"Film.mp4", 1000}, {".Film.mp4.telvane", 1}, {"Other.mkv", 10}}, "Other.mkv"},
        {{{"Film.mp4", 1000}, {".Film.mp4.lumatra", 1}, {"Other.mkv", 10}}, "Other.mkv"},
        {{{"Film (Lumatra).mp4", 1000}, {"Film.mkv", 10}}, "Film.mkv"},
        {{{"Film (Telvane 2).mp4", 1000}, {".Film (Telvane 2).mp4.telvane", 1}, {"Film.mkv", 10}}, "Film.mkv"},
        {{{"Film.vob", 10}}, "Film.vob"},  // wider than the sidecar search's set
        {{{"Film.MPG", 10}}, "Film.MPG"},
        {{{"Film.3gp", 10}, {"Film.ogv", 20}}, "Film.ogv"},
        {{{"readme.txt", 10}, {"Film.srt", 10}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new folder for each row, so files of an earlier row can't compete.
        TempDir dir;
        for (const auto& [name, size] : c.files)
            sized(dir, name, size);
        std::optional<fs::path> expected;
        if (c.expected)
            expected = dir / *c.expected;
        // The first file name labels a failing row. The last row has no files, and indexing its
        // empty vector would be undefined, hence the check.
        EXPECT_EQ(Session::resolveMovie(dir.path()), expected) << (c.files.empty() ? "empty" : c.files[0].first);
    }
}

TEST(ResolveMovie, EntriesThatAreNoFilesAreNoMovies)
{
    TempDir dir;
    fs::path film = sized(dir, "Film.mkv", 10);
    // Three entries with a movie's extension that are no regular files: a folder, a FIFO, and a
    // link whose target "gone.bin" is never created. The 10-byte Film.mkv must still win.
    fs::create_directory(dir / "Extras.mkv");
    ASSERT_EQ(::mkfifo((dir / "Pipe.mkv").c_str(), 0644), 0);
    fs::create_symlink(dir / "gone.bin", dir / "Gone.mkv");
    EXPECT_EQ(Session::resolveMovie(dir.path()), film);

    // A link to a real movie counts with the movie's size.
    fs::path big = sized(dir, "elsewhere/big.bin", 10'000);
    // The target sits in a subfolder and ends in ".bin", so only the link's own name can make it a
    // candidate. Its 10,000 bytes beat the 10 of Film.mkv, and the result is the path of the link,
    // not of the target.
    fs::create_symlink(big, dir / "Linked.mkv");
    EXPECT_EQ(Session::resolveMovie(dir.path()), dir / "Linked.mkv");
}

// A path to a file that is no subtitle resolves to that file, a subtitle to the movie in its
// folder even when their names differ, and a path with nothing there to nullopt.
TEST(ResolveMovie, FilesAndSubtitles)
{
    TempDir dir;
    fs::path notes = dir.write("notes.txt", "x");
    EXPECT_EQ(Session::resolveMovie(dir.path() / "." / "notes.txt"), notes);  // standardised, any extension
    fs::path movie = sized(dir, "Film.mkv", 100);
    fs::path subtitle = dir.write("Other.en.srt", "");
    EXPECT_EQ(Session::resolveMovie(subtitle), movie);
    EXPECT_EQ(Session::resolveMovie(dir / "missing.mkv"), std::nullopt);

    TempDir lonely;
    // The upper-case extension must count as a subtitle too. Taken for any other file, x.SRT would
    // be returned itself, as notes.txt is above.
    EXPECT_EQ(Session::resolveMovie(lonely.write("x.SRT", "")), std::nullopt);
}

TEST(ResolveMovie, UnreadableFolder)
{
    // Permission bits don't hold back root, so what follows can only be expected of an ordinary
    // user. When this returns true the body is skipped.
    if (test::ranAsNobody())
        return;
    TempDir dir;
    sized(dir, "Film.mkv", 100);
    // With execute but no read permission the folder can be entered, and Film.mkv reached by its
    // name, but its entries can't be listed. It is the listing that fails here.
    fs::permissions(dir.path(), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    EXPECT_EQ(show(Session::resolveMovie(dir.path())), "(absent)");
}

// -- Adopting

struct AdoptTest : ::testing::Test {
    // Two folders, so that a subtitle starts out away from its movie. They come before the movie
    // because its initialiser writes into the first, and members are initialised in the order of
    // their declaration.
    TempDir movies, downloads;
    fs::path movie = movies.write("Film.mkv", "");
};

TEST_F(AdoptTest, EnglishTextIsCopiedUnderTheMovieNameWithItsLanguage)
{
    fs::path subtitle = downloads.write("x.srt", englishText());
    EXPECT_EQ(Session::adopt(subtitle, movie), movies / "Film.eng.srt");
    // Adopting the same subtitle again doesn't reuse the first copy, although its content is
    // equal: the next free number goes between the tag and the extension, starting at 2.
    EXPECT_EQ(Session::adopt(subtitle, movie), movies / "Film.eng.2.srt");
    EXPECT_EQ(test::readFile(movies / "Film.eng.srt"), englishText());
    EXPECT_EQ(test::readFile(movies / "Film.eng.2.srt"), englishText());
    // Nothing else is left in the folder: no temporary files.
    EXPECT_EQ(entries(movies.path()), (std::set<std::string>{"Film.mkv", "Film.eng.srt", "Film.eng.2.srt"}));
}

// "Dutch" gives "nld" although the text is English, and the copy's extension becomes lower case.
TEST_F(AdoptTest, ALanguageInTheNameWinsOverTheText)
{
    fs::path subtitle = downloads.write("Dutch.SRT", englishText());
    EXPECT_EQ(Session::adopt(subtitle, movie), movies / "Film.nld.srt");
    // A name that starts with the movie's name is read after it.
    fs::path named = downloads.write("Film.de.forced.Ass", "");
    // After "Film" the name still says "de.forced": "de" becomes the three-letter tag "deu", and
    // "forced" isn't carried over. The file is empty, so the language can't have come from its
    // text.
    EXPECT_EQ(Session::adopt(named, movie), movies / "Film.deu.ass");
}

TEST_F(AdoptTest, WithoutALanguageTheNameHasNoTag)
{
    fs::path subtitle = downloads.write("x.srt", finnishText());
    EXPECT_EQ(Session::adopt(subtitle, movie), movies / "Film.srt");
    // Without a tag the number follows the movie's name directly.
    EXPECT_EQ(Session::adopt(subtitle, movie), movies / "Film.2.srt");
}

TEST_F(AdoptTest, AnExistingFileIsNeverReplaced)
{
    movies.write("Film.eng.srt", "the user's own");
    movies.write("Film.eng.2.srt", "also the user's");
    fs::path subtitle = downloads.write("x.srt", englishText());
    // Film.eng.srt and Film.eng.2.srt are taken, so the copy gets number 3, and both files must
    // keep their content.
    EXPECT_EQ(Session::adopt(subtitle, movie), movies / "Film.eng.3.srt");
    EXPECT_EQ(test::readFile(movies / "Film.eng.srt"), "the user's own");
    EXPECT_EQ(test::readFile(movies / "Film.eng.2.srt"), "also the user's");
}

// The name without a number and those numbered 2 to 20 make twenty names. With all of them taken
// adopt gives up: it returns nullopt, adds no file and, unlike the failures tested further down,
// logs nothing.
TEST_F(AdoptTest, TwentyNamesAtMost)
{
    movies.write("Film.eng.srt", "");
    for (int n = 2; n <= 20; ++n)
        movies.write("Film.eng." + std::to_string(n) + ".srt", "");
    auto before = entries(movies.path());
    LogCapture log;
    fs::path subtitle = downloads.write("x.srt", englishText());
    EXPECT_EQ(Session::adopt(subtitle, movie), std::nullopt);
    // Flushed before the capture is read, so that a line adopt had logged wouldn't be missed.
    logger().flush();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(entries(movies.path()), before);
}

TEST_F(AdoptTest, ACutUtf8CharacterDoesNotSpoilDetection)
{
    // The opening 120,000 bytes end in the middle of "ü": read as UTF-8, not as Windows-1252.
    std::string text = "abcdefghi ";
    // After the 10-byte opening each repeat takes 11 bytes, as "ü" is two (0xc3 0xbc), so 0xc3
    // stands at every index 11 + 11k. For k = 10,908 that is 119,999, the last of the first
    // 120,000 bytes.
    while (text.size() < 200'000)
        text += "für xyzzy ";
    // Guards the arithmetic: if the text above changes and the cut no longer falls inside a
    // character, the test would pass without testing anything.
    ASSERT_EQ(static_cast<unsigned char>(text[119'999]), 0xc3);
    fs::path subtitle = downloads.write("x.srt", text);
    EXPECT_EQ(Session::adopt(subtitle, movie), movies / "Film.deu.srt");
}

TEST_F(AdoptTest, Windows1252Text)
{
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "f\xfcr xyzzy\n";
    fs::path subtitle = downloads.write("x.srt", text);
    EXPECT_EQ(Session::adopt(subtitle, movie), movies / "Film.deu.srt");
}

TEST_F(AdoptTest, FailuresAreLoggedAndLeaveNothing)
{
    LogCapture log;
    // A FIFO is not read (that would wait for a writer) and not copied.
    ASSERT_EQ(::mkfifo((downloads / "pipe.srt").c_str(), 0644), 0);
    EXPECT_EQ(Session::adopt(downloads / "pipe.srt", movie), std::nullopt);
    EXPECT_EQ(Session::adopt(downloads / "missing.srt", movie), std::nullopt);
    fs::path subtitle = downloads.write("x.srt", englishText());
    EXPECT_EQ(Session::adopt(subtitle, movies / "gone" / "Film.mkv"), std::nullopt);
    logger().flush();
    auto lines = log.lines();
    // An ASSERT, since lines[0] is read below. One line is expected for each of the three
    // failures: a FIFO, a missing subtitle, and a movie folder that doesn't exist.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("error: subtitle copy failed: ", 0), 0u) << line;
    EXPECT_NE(lines[0].find("pipe.srt is not a file"), std::string::npos) << lines[0];
    EXPECT_EQ(entries(movies.path()), std::set<std::string>{"Film.mkv"});
}

TEST_F(AdoptTest, AFolderThatCannotBeWrittenGetsNoCopy)
{
    if (test::ranAsNobody())
        return;
    fs::path subtitle = downloads.write("x.srt", englishText());
    // Only write permission goes. The folder can still be listed, which the check for leftovers
    // below needs.
    fs::permissions(movies.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
        fs::perm_options::remove);
    EXPECT_EQ(show(Session::adopt(subtitle, movie)), "(absent)");
    EXPECT_EQ(entries(movies.path()), std::set<std::string>{"Film.mkv"});
}

TEST_F(AdoptTest, AnUnreadableSubtitleIsNotCopied)
{
    if (test::ranAsNobody())
        return;
    fs::path subtitle = downloads.write("x.srt", englishText());
    fs::permissions(subtitle, fs::perms::none);
    // Writing to the folder is allowed more widely, so that the failure comes from reading the
    // subtitle and not from the destination.
    fs::permissions(movies.path(), fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(show(Session::adopt(subtitle, movie)), "(absent)");
    EXPECT_EQ(entries(movies.path()), std::set<std::string>{"Film.mkv"});
}

// Eight threads compete for the same names. Looking for a free name and creating it in separate,
// unguarded steps would let two threads settle on one name, and the set of distinct paths would
// then be smaller than eight.
TEST_F(AdoptTest, WindowsAdoptingAtOnceTakeDifferentNames)
{
    fs::path subtitle = downloads.write("x.srt", englishText());
    // Sized in advance and never resized, because each thread writes through a reference to its
    // own element. The results are read only after all threads are joined.
    std::vector<std::optional<fs::path>> copies(8);
    std::vector<std::thread> threads;
    for (auto& copy : copies)
        threads.emplace_back([&copy, &subtitle, this] { copy = Session::adopt(subtitle, movie); });
    for (auto& thread : threads)
        thread.join();
    std::set<fs::path> distinct;
    for (const auto& copy : copies) {
        ASSERT_TRUE(copy);
        distinct.insert(*copy);
        EXPECT_EQ(test::readFile(*copy), englishText());
    }
    EXPECT_EQ(distinct.size(), copies.size());
    // Eight copies and the movie: a leftover temporary file would raise the count.
    EXPECT_EQ(entries(movies.path()).size(), copies.size() + 1);
}

TEST_F(AdoptTest, AwkwardNames)
{
    // A leading dash, quotes, a line break and the byte 0xff, which never occurs in UTF-8. File
    // names are bytes here, and the movie's must come back unchanged in the name of the copy.
    const std::string stem = "-Le \"Film\" d'été\n\xff";
    fs::path odd = movies.write(stem + ".mkv", "");
    fs::path subtitle = downloads.write("--sub 'x'\n\xfe.srt", englishText());
    EXPECT_EQ(Session::adopt(subtitle, odd), movies / (stem + ".eng.srt"));
}

// -- The open flow

Task<Preparer::Result> preparedAtOnce(fs::path movie, bool, Preparer::UpdateHandler)
{
    co_return Preparer::Result{movie, "played as it is", {}};
}

Task<Preparer::Result> preparedInAnHour(fs::path movie, bool, Preparer::UpdateHandler)
{
    // An hour of the scheduler's time. The tests that use this only call runUntilIdle, which
    // doesn't move the clock, so the movie stays in preparation.
    co_await sleepFor(3600);
    co_return Preparer::Result{movie, "played as it is", {}};
}

struct DroppedSubtitleTest : test::MainThreadTest {
    TempDir movies, downloads;
    fs::path movie = movies.write("Film.mkv", "");
    // Each movie handed to the preparer, in order; a movie that is reopened appears twice.
    // Declared before the session, so it is destroyed after it.
    std::vector<fs::path> prepared;
    std::shared_ptr<Session> session;

    // With quick the movie is playing once the scheduler has run until idle; without it the
    // session stays in preparation. Each test must call this before it uses the session.
    void create(bool quick)
    {
        session = Session::create(Session::Environment{
            [this, quick](fs::path file, bool forceTranscode, Preparer::UpdateHandler onUpdate) {
                // Recorded before the path is moved into the preparation below.
                prepared.push_back(file);
                return quick ? preparedAtOnce(std::move(file), forceTranscode, std::move(onUpdate))
                             : preparedInAnHour(std::move(file), forceTranscode, std::move(onUpdate));
            },
            std::make_shared<test::MemoryDefaults>()});
    }
    // Cancels what is still running and lets the scheduler work that off while the fixture's
    // members still exist. The session is null if create was never called.
    ~DroppedSubtitleTest() override
    {
        if (session)
            session->cancel();
        scheduler.runUntilIdle();
    }
    const Session::Failure* failure() const { return session->failure(); }
};

// The subtitle already lies beside the movie, so the session only starts the preparation again:
// the movie is recorded twice and the folder gains nothing.
TEST_F(DroppedSubtitleTest, OnAPreparingMovieFromTheSameFolderReopensItAndCopiesNothing)
{
    create(false);
    session->open(movie, false);
    scheduler.runUntilIdle();
    fs::path subtitle = movies.write("Film.nl.srt", "");
    session->open(subtitle, false);
    scheduler.runUntilIdle();
    ASSERT_NE(session->preparation(), nullptr);
    EXPECT_EQ(session->preparation()->source, movie);
    EXPECT_EQ(prepared, (std::vector<fs::path>{movie, movie}));
    EXPECT_EQ(entries(movies.path()), (std::set<std::string>{"Film.mkv", "Film.nl.srt"}));
}

TEST_F(DroppedSubtitleTest, OnAPlayingMovieFromElsewhereIsCopiedAndTheMovieReopened)
{
    create(true);
    session->open(movie, false);
    scheduler.runUntilIdle();
    ASSERT_NE(session->playback(), nullptr);

    LogCapture log;
    session->open(downloads.write("x.srt", englishText()), false);
    scheduler.runUntilIdle();
    EXPECT_EQ(test::readFile(movies / "Film.eng.srt"), englishText());
    EXPECT_EQ(prepared, (std::vector<fs::path>{movie, movie}));
    ASSERT_NE(session->playback(), nullptr);
    EXPECT_EQ(session->playback()->source, movie);
    logger().flush();
    EXPECT_TRUE(log.contains("notice: subtitle added: Film.eng.srt"));
}

TEST_F(DroppedSubtitleTest, OnAnIdleWindowGoesToTheLastMovie)
{
    create(true);
    // Nothing is open, so the last movie is the one the subtitle is copied to and which is then
    // opened.
    session->lastMovie = Session::LastMovie{movie, 12.0, 100.0};
    session->open(downloads.write("Film.fr.srt", ""), true);
    scheduler.runUntilIdle();
    EXPECT_TRUE(fs::exists(movies / "Film.fra.srt"));
    EXPECT_EQ(prepared, std::vector<fs::path>{movie});
}

// With neither an open nor a last movie, the subtitle stands for its folder: Big.mp4 is opened,
// and x.srt stays where it is without a copy.
TEST_F(DroppedSubtitleTest, OnAnEmptyWindowOpensTheLargestMovieBesideIt)
{
    create(true);
    sized(downloads, "Small.mkv", 10);
    fs::path big = sized(downloads, "Big.mp4", 1000);
    session->open(downloads.write("x.srt", ""), false);
    scheduler.runUntilIdle();
    EXPECT_EQ(prepared, std::vector<fs::path>{big});
    EXPECT_EQ(entries(downloads.path()), (std::set<std::string>{"Small.mkv", "Big.mp4", "x.srt"}));
}

TEST_F(DroppedSubtitleTest, OnAnEmptyWindowWithoutAMovieBesideIt)
{
    create(true);
    session->open(downloads.write("x.srt", ""), false);
    // The failure is there as soon as open returns, without running the scheduler. The same holds
    // in the two tests below.
    ASSERT_NE(failure(), nullptr);
    EXPECT_EQ(*failure(), (Session::Failure{
        std::nullopt, "No movie found at x.srt: choose a movie file, or a folder with one in it.", false}));
    EXPECT_TRUE(prepared.empty());
}

TEST_F(DroppedSubtitleTest, ThatCannotBeCopied)
{
    create(true);
    session->open(movie, false);
    scheduler.runUntilIdle();
    // The Finnish text gives no tag, so the names to use up are the untagged ones: Film.srt and
    // Film.2.srt to Film.20.srt.
    movies.write("Film.srt", "");
    for (int n = 2; n <= 20; ++n)
        movies.write("Film." + std::to_string(n) + ".srt", "");
    session->open(downloads.write("x.srt", finnishText()), false);
    ASSERT_NE(failure(), nullptr);
    EXPECT_EQ(*failure(), (Session::Failure{std::nullopt,
        "Couldn't copy x.srt next to the movie: check that its folder can be written to.", false}));
    // One entry only: when the copy fails, the movie isn't opened again.
    EXPECT_EQ(prepared, std::vector<fs::path>{movie});
}

TEST_F(DroppedSubtitleTest, FoldersOpenTheirMovieOrFail)
{
    create(false);
    TempDir folder;
    // The folder's only movie file is one resolveMovie passes over, so opening the folder fails
    // until Film.mp4 is added below, though that one is far smaller.
    sized(folder, "Film (Telvane).mp4", 1000);
    session->open(folder.path(), false);
    ASSERT_NE(failure(), nullptr);
    EXPECT_EQ(failure()->message,
        "No movie found at " + folder.path().filename().string() + ": choose a movie file, or a folder with one in it.");

    fs::path film = sized(folder, "Film.mp4", 10);
    session->open(folder.path() / "", false);
    ASSERT_NE(session->preparation(), nullptr);
    EXPECT_EQ(session->preparation()->source, film);
}

}  // namespace
}  // namespace telvane
