// Where prepared files are written and what they are called.
#include "prepare/PreparerOutput.h"

#include "common/TestSupport.h"
#include "support/Paths.h"

#include <gtest/gtest.h>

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

    EXPECT_EQ(Output::partFile(dir / "Film.mp4"), dir / "Film.mp4.part");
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

TEST(PreparerOutput, FallbackFolderThatCannotBeMadeIsIgnored)
{
    test::TempDir dir;
    // A file where the videos folder should be: creating "Telvane" inside it fails quietly.
    fs::path blocker = dir.write("videos-file", "");
    std::string saved = std::getenv("XDG_VIDEOS_DIR");
    ::setenv("XDG_VIDEOS_DIR", blocker.c_str(), 1);
    EXPECT_EQ(Output::folder("Film.mkv"), blocker / "Telvane");  // no folder of its own to write in
    ::setenv("XDG_VIDEOS_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace telvane
