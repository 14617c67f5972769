// Part files of runs of one movie: each its own, locked while its run lives, and clean-up that
// only takes what dead runs left.
#include "common/TestSupport.h"

#include "prepare/PartFile.h"

#include <fcntl.h>
#include <sys/file.h>

namespace telvane {
namespace {

namespace fs = std::filesystem;

TEST(PartFile, TwoRunsHaveTheirOwnAndCleanUpTakesOnlyWhatDeadRunsLeft)
{
    test::TempDir dir;
    const fs::path prepared = dir / "Film.mp4";
    fs::path dead = dir.write("Film.mp4.Zz9Yy8.part", "a killed run's half");
    fs::path older = dir.write("Film.mp4.part", "what older versions left");
    fs::path unrelated = dir.write("Other.mp4.Zz9Yy8.part", "another movie's");

    auto first = std::make_unique<PartFile>(prepared);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(fs::exists(unrelated));

    PartFile second(prepared);
    EXPECT_NE(first->path(), second.path());
    EXPECT_EQ(first->path().parent_path(), dir.path());
    EXPECT_TRUE(first->path().filename().string().starts_with("Film.mp4."));
    EXPECT_EQ(first->path().extension(), ".part");
    // Made empty, so a writer may open it in place without truncating it.
    EXPECT_TRUE(first->isEmpty());
    dir.write(first->path(), "first run's frames");
    EXPECT_FALSE(first->isEmpty());

    // A third run starting now sees both as live.
    PartFile::removeLeftovers(prepared);
    EXPECT_TRUE(fs::exists(first->path()));
    EXPECT_TRUE(fs::exists(second.path()));

    // The first run gives up: only its file goes.
    const fs::path firstPath = first->path();
    first.reset();
    EXPECT_FALSE(fs::exists(firstPath));
    EXPECT_TRUE(fs::exists(second.path()));

    // The second finishes: one rename, and nothing of it is left behind.
    dir.write(second.path(), "second run's complete file");
    const fs::path secondPath = second.path();
    second.install(prepared);
    EXPECT_EQ(test::readFile(prepared), "second run's complete file");
    EXPECT_FALSE(fs::exists(secondPath));
}

TEST(PartFile, ALiveRunsFileIsLockedAgainstCleanUp)
{
    test::TempDir dir;
    PartFile part(dir / "Film.mp4");
    int fd = ::open(part.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

TEST(PartFile, InstallingReplacesAnEarlierFileOrLinkInOneStepButNeverAFolder)
{
    test::TempDir dir;
    const fs::path prepared = dir / "Film.mp4";
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        fs::path other = dir.write("Other.mp4", "another file, kept");
        if (link)
            fs::create_symlink(other, prepared);
        else
            dir.write(prepared, "an earlier prepared file");
        PartFile part(prepared);
        const fs::path partPath = part.path();
        dir.write(partPath, "this run's file");
        part.install(prepared);
        EXPECT_FALSE(fs::is_symlink(prepared));
        EXPECT_EQ(test::readFile(prepared), "this run's file");
        EXPECT_EQ(test::readFile(other), "another file, kept");
        EXPECT_FALSE(fs::exists(fs::symlink_status(partPath))) << "the earlier file is gone";
        fs::remove(prepared);
    }

    fs::create_directory(prepared);
    dir.write(prepared / "inside", "kept");
    {
        PartFile part(prepared);
        EXPECT_THROW(part.install(prepared), fs::filesystem_error);
    }
    EXPECT_EQ(test::readFile(prepared / "inside"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << "no part file left";
}

}  // namespace
}  // namespace telvane
