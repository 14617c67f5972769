// Where prepared files are written and what they are called.
#include "prepare/PreparerOutput.h"

#include "PlanFixtures.h"
#include "common/TestSupport.h"
#include "prepare/Plan.h"
#include "support/Paths.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvane {
namespace {

namespace fs = std::filesystem;
using Output = Preparer::Output;

TEST(PreparerOutput, NamesBesideTheSource)
{
    test::TempDir dir;
    fs::path mkv = dir.write("Film.mkv", "source");
    fs::path mp4 = dir.write("Clip.mp4", "source");
    EXPECT_EQ(Output::location(mkv), dir / "Film.mp4");
    EXPECT_EQ(Output::location(mp4), dir / "Clip (Telvane).mp4");  // never the source itself
    EXPECT_EQ(Output::location(dir / "sub/../Clip.mp4"), dir / "Clip (Telvane).mp4");
    EXPECT_EQ(Output::location(dir / "The.Movie.2019.1080p.mkv"), dir / "The.Movie.2019.1080p.mp4");

    EXPECT_EQ(Output::partFile(dir / "Film.mp4"), dir / "Film.mp4.XXXXXX.part");
    EXPECT_EQ(Output::fingerprintFile(dir / "Film.mp4"), dir / ".Film.mp4.telvane");
    EXPECT_EQ(Output::fingerprintFile(dir / "Clip (Telvane).mp4"), dir / ".Clip (Telvane).mp4.telvane");
}

TEST(PreparerOutput, EarlierPreparedFilesAreReplacedUsersFilesAreNot)
{
    test::TempDir dir;
    fs::path source = dir.write("Film.mkv", "source");

    // An earlier prepared file, known by its fingerprint: the same name again.
    dir.write("Film.mp4", "prepared");
    dir.write(".Film.mp4.telvane", "telvane-v1");
    EXPECT_EQ(Output::location(source), dir / "Film.mp4");

    // The user's own Film.mp4: prepare beside it instead.
    fs::remove(dir / ".Film.mp4.telvane");
    EXPECT_EQ(Output::location(source), dir / "Film (Telvane).mp4");
    // ... and find that one again next time (it is ours by its name).
    dir.write("Film (Telvane).mp4", "prepared");
    EXPECT_EQ(Output::location(source), dir / "Film (Telvane).mp4");

    // Something that is not a file in the way: the next number.
    fs::remove(dir / "Film (Telvane).mp4");
    fs::create_directory(dir / "Film (Telvane).mp4");
    EXPECT_EQ(Output::location(source), dir / "Film (Telvane 2).mp4");
    fs::create_directory(dir / "Film (Telvane 2).mp4");
    dir.write("Film (Telvane 3).mp4", "the user's, no fingerprint");
    EXPECT_EQ(Output::location(source), dir / "Film (Telvane 4).mp4");
    dir.write(".Film (Telvane 3).mp4.telvane", "telvane-v1");
    EXPECT_EQ(Output::location(source), dir / "Film (Telvane 3).mp4");
}

TEST(PreparerOutput, TheSourceUnderAnotherNameIsNeverTheTarget)
{
    // On a folder that ignores letter case (a FAT or exFAT stick) Film.mp4 is Film.MP4; a hard
    // link stands in for that here.
    test::TempDir dir;
    fs::path source = dir.write("Film.MP4", "source");
    fs::create_hard_link(source, dir / "Film.mp4");
    EXPECT_EQ(Output::location(source), dir / "Film (Telvane).mp4");
    // Even with a stray fingerprint beside it.
    dir.write(".Film.mp4.telvane", "telvane-v1");
    EXPECT_EQ(Output::location(source), dir / "Film (Telvane).mp4");
}

TEST(PreparerOutput, UnwritableFolderFallsBackToTheVideosFolder)
{
    test::TempDir dir;
    fs::path fallback = Paths::videosDir() / "Telvane";
    std::error_code ignored;
    fs::remove_all(fallback, ignored);
    EXPECT_EQ(Output::location(dir / "gone" / "Film.mkv"), fallback / "Film.mp4");
    EXPECT_TRUE(fs::is_directory(fallback));
}

TEST(PreparerOutput, ReadOnlyFolderFallsBackToTheVideosFolder)
{
    if (test::ranAsNobody())
        return;
    test::TempDir dir;
    fs::path source = dir.write("locked/Film.mkv", "source");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    fs::path fallback = Paths::videosDir() / "Telvane";
    std::error_code ignored;
    fs::remove_all(fallback, ignored);
    EXPECT_EQ(Output::location(source), fallback / "Film.mp4");
    EXPECT_TRUE(fs::is_directory(fallback));
}

TEST(PreparerOutput, AFallbackFolderThatCannotBeMadeGivesItsOwnError)
{
    test::TempDir dir;
    // A file where the videos folder should be: "Telvane" cannot be made inside it.
    fs::path blocker = dir.write("videos-file", "");
    std::string saved = std::getenv("XDG_VIDEOS_DIR");
    ::setenv("XDG_VIDEOS_DIR", blocker.c_str(), 1);
    try {
        Output::folder("Film.mkv");  // no folder of its own to write in
        ADD_FAILURE() << "expected the folder's error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(std::string(error.what()), "Couldn't create the folder " + (blocker / "Telvane").string() + ": Not a directory");
    }
    ::setenv("XDG_VIDEOS_DIR", saved.c_str(), 1);
}

TEST(PreparerOutput, AFingerprintVouchesOnlyForTheFileItWasWrittenFor)
{
    test::TempDir dir;
    fs::path source = dir.write("Film.mkv", "source");
    fs::path prepared = dir.write("Film.mp4", "a complete prepared file");
    const std::string fingerprint = "telvane-v2\n" + Output::stamp(source);
    Output::remember(fingerprint, prepared);
    ASSERT_TRUE(Output::isFresh(prepared, fingerprint));

    // Cut short, with its old modification time put back.
    struct stat before {};
    ASSERT_EQ(::stat(prepared.c_str(), &before), 0);
    fs::resize_file(prepared, 1);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, prepared.c_str(), times, 0), 0);
    EXPECT_FALSE(Output::isFresh(prepared, fingerprint));

    // Written again in the same second: only the nanoseconds tell.
    Output::remember(fingerprint, prepared);
    ASSERT_TRUE(Output::isFresh(prepared, fingerprint));
    timespec later[2] = {before.st_atim, before.st_mtim};
    later[1].tv_nsec = (later[1].tv_nsec + 1) % 1'000'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, prepared.c_str(), later, 0), 0);
    EXPECT_FALSE(Output::isFresh(prepared, fingerprint));

    // A fingerprint file of an older version is simply stale.
    dir.write(".Film.mp4.telvane", fingerprint);
    EXPECT_FALSE(Output::isFresh(prepared, fingerprint));
}

TEST(PreparerOutput, SourceStampsKeepTheNanoseconds)
{
    test::TempDir dir;
    fs::path source = dir.write("Film.mkv", "source");
    timespec times[2] = {{1'600'000'000, 100}, {1'600'000'000, 100}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    EXPECT_EQ(Output::stamp(source), source.string() + "|6|1600000000.000000100");
    times[1].tv_nsec = 200;
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    EXPECT_EQ(Output::stamp(source), source.string() + "|6|1600000000.000000200");
    EXPECT_EQ(Output::stamp(dir / "missing.mkv"), (dir / "missing.mkv").string() + "|0|0.000000000");
}

TEST(PreparerOutput, NamesTooLongForTheFileSystemAreShortenedTheSameWayEveryTime)
{
    test::TempDir dir;
    const std::string stem = std::string(240, 'a') + "é" + std::string(9, 'b');  // 251 bytes
    fs::path mkv = dir.write(stem + ".mkv", "source");
    fs::path mp4 = dir.write("other/" + stem + ".mp4", "source");

    fs::path prepared = Output::location(mkv);
    EXPECT_EQ(prepared, dir / (stem + ".mp4"));  // 255 bytes: it fits
    const fs::path beside = Output::location(mp4);  // " (Telvane).mp4" does not fit behind it
    for (const fs::path& path : {prepared, beside, Output::partFile(beside), Output::fingerprintFile(beside)}) {
        EXPECT_LE(path.filename().string().size(), 255u) << path;
        EXPECT_TRUE(Text::isValidUtf8(path.filename().string())) << path;
    }
    EXPECT_TRUE(beside.filename().string().ends_with(" (Telvane).mp4")) << beside;
    EXPECT_TRUE(Output::fingerprintFile(beside).filename().string().ends_with(".telvane"));
    EXPECT_TRUE(Output::partFile(beside).filename().string().ends_with(".XXXXXX.part"));
    EXPECT_EQ(Output::location(mp4), beside);
    EXPECT_NE(Output::fingerprintFile(beside), Output::fingerprintFile(dir / "other" / (stem + "c (Telvane).mp4")));
}

TEST(PreparerOutput, TheFingerprintLeavesOutHowThePartFileIsOpened)
{
    // Files prepared before ffmpeg wrote the part file in place must stay fresh: the fingerprint
    // is the argument list without "-truncate 0", as it was then.
    test::TempDir dir;
    fs::path source = dir.write("Film.mkv", "source");
    Plan plan = Plan::make(test::movieWith({test::videoStream(0, "h264", "yuv420p")}), {}, false, {{"eng"}, "en_US"});
    std::vector<std::string> arguments = plan.ffmpegArguments(source, "/out", false);
    auto truncate = std::find(arguments.begin(), arguments.end(), "-truncate");
    ASSERT_NE(truncate, arguments.end());
    arguments.erase(truncate, truncate + 2);
    EXPECT_EQ(Output::fingerprint(source, {}, plan), "telvane-v2\n" + Output::stamp(source) + "\n" + Text::join(arguments, " "));
}

}  // namespace
}  // namespace telvane
