// The headless `poster` and `thumbnails` commands, run as the real telvane executable.
#include "ArtworkTestSupport.h"

#include "artwork/Poster.h"
#include "artwork/Thumbnails.h"
#include "prepare/Tools.h"

#include <gmock/gmock.h>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

// Runs the built executable through Tools::run, so argument parsing, exit status and both output
// streams are checked as a caller sees them. The tests put a movie into a TempDir, run a command,
// then compare the output and the files with what Poster and Thumbnails name in this process. That
// needs both processes to resolve the same cache folder.
Tools::Output telvane(const std::vector<std::string>& arguments) { return Tools::run(TELVANE_BINARY, arguments); }

TEST(PosterCommand, CapturesAndPrintsThePosterPath)
{
    TempDir dir;
    fs::create_symlink(Media::longMovie(3600), dir / "Film.mp4");
    auto output = telvane({"poster", (dir / "Film.mp4").string(), "--at", "754.6"});
    EXPECT_EQ(output.status, 0) << output.stderrText();
    EXPECT_EQ(output.stdout, Poster::url(dir / "Film.mp4").string() + "\n");
    EXPECT_TRUE(fs::exists(Poster::url(dir / "Film.mp4")));
}

TEST(PosterCommand, RefusesBadInput)
{
    TempDir dir;
    fs::create_symlink(Media::shortMovie(10), dir / "Film.mp4");
    // Status 2 is for an argument that cannot be read; the missing movie and the failed capture
    // below end with 1.
    auto badTime = telvane({"poster", (dir / "Film.mp4").string(), "--at", "soon"});
    EXPECT_EQ(badTime.status, 2) << badTime.stderrText();
    EXPECT_THAT(badTime.stderrText(), ::testing::HasSubstr("--at wants a number of seconds"));

    auto missing = telvane({"poster", (dir / "nothing.mp4").string()});
    EXPECT_EQ(missing.status, 1) << missing.stderrText();
    EXPECT_THAT(missing.stderrText(), ::testing::HasSubstr("no movie file at"));

    // A 10 s movie has no frame at 500 s.
    auto failed = telvane({"poster", (dir / "Film.mp4").string(), "--at", "500"});
    EXPECT_EQ(failed.status, 1) << failed.stderrText();
    EXPECT_THAT(failed.stderrText(), ::testing::HasSubstr("couldn't capture a poster frame"));
    EXPECT_FALSE(fs::exists(Poster::url(dir / "Film.mp4")));
}

TEST(ThumbnailsCommand, GeneratesAndPrintsTheStrip)
{
    TempDir dir;
    fs::create_symlink(Media::shortMovie(30), dir / "Film.mp4");
    const fs::path folder = Thumbnails::folder(dir / "Film.mp4");
    auto plain = telvane({"thumbnails", (dir / "Film.mp4").string()});
    EXPECT_EQ(plain.status, 0) << plain.stderrText();
    // 30 s at the 5 s minimum interval make 6 pictures. The --json run below must report the same
    // three values, with its flag ahead of the path.
    EXPECT_EQ(plain.stdout, "folder: " + folder.string() + "\ninterval: 5 s\ncount: 6\n");

    auto json = telvane({"thumbnails", "--json", (dir / "Film.mp4").string()});
    EXPECT_EQ(json.status, 0) << json.stderrText();
    EXPECT_EQ(json.stdout, R"({"folder":")" + folder.string() + R"(","interval":5,"count":6})" + "\n");
}

TEST(ThumbnailsCommand, FailsWithoutFrames)
{
    TempDir dir;
    // The path exists, so the command gets past a missing-file check and fails when no frame comes
    // out.
    dir.write("Film.mp4", "not a movie");
    auto output = telvane({"thumbnails", (dir / "Film.mp4").string()});
    EXPECT_EQ(output.status, 1);
    EXPECT_THAT(output.stderrText(), ::testing::HasSubstr("couldn't make thumbnails"));
}

}  // namespace
}  // namespace telvane::test
