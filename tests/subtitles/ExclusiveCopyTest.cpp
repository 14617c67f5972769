// Copies under the first free name: never replacing, never colliding, never half-written.
#include "subtitles/ExclusiveCopy.h"

#include "common/TestSupport.h"
#include "subtitles/Folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace telvane {
namespace {

namespace fs = std::filesystem;
using ExclusiveCopy::Staging;
using test::TempDir;

// A sorted set makes comparisons independent of listing order. value() throws if the folder can't
// be listed, so a failed listing cannot pass for an empty folder.
std::set<std::string> entries(const fs::path& folder)
{
    auto names = Folder::list(folder).value();
    return {names.begin(), names.end()};
}

// Every test runs once for each way of staging, and both must give the same results.
class ExclusiveCopyTest : public ::testing::TestWithParam<Staging> {
protected:
    // Declared before file and names, whose initialisers use them; members are initialised in this
    // order.
    TempDir source, target;
    fs::path file = source.write("x.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    // The order is the order of preference: the first free one is taken.
    std::vector<fs::path> names{target / "Film.srt", target / "Film.2.srt", target / "Film.3.srt"};
};

TEST_P(ExclusiveCopyTest, TakesTheFirstFreeNameAndLeavesNothingElse)
{
    target.write("Film.srt", "the user's own");
    // A check that follows links would find nothing behind this one and call the name free.
    fs::create_symlink(target / "nowhere", target / "Film.2.srt");  // a dangling link is a taken name too
    auto outcome = ExclusiveCopy::toFirstFree(file, target.path(), names, GetParam());
    EXPECT_EQ(outcome.copy, target / "Film.3.srt");
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(test::readFile(target / "Film.3.srt"), test::readFile(file));
    EXPECT_EQ(test::readFile(target / "Film.srt"), "the user's own");
    // Comparing the whole folder also catches a staging file left behind.
    EXPECT_EQ(entries(target.path()), (std::set<std::string>{"Film.srt", "Film.2.srt", "Film.3.srt"}));
}

TEST_P(ExclusiveCopyTest, KeepsTheModificationTimeAndGetsTheUsualPermissions)
{
    // The first entry is the access time, the second the modification time that the copy must
    // keep.
    const struct timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ::chmod(file.c_str(), 0600);
    auto outcome = ExclusiveCopy::toFirstFree(file, target.path(), names, GetParam());
    ASSERT_TRUE(outcome.copy);
    struct stat status {};
    ASSERT_EQ(::stat(outcome.copy->c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1'500'000'000);
    // The mask can only be read by setting it, so it is changed and put back at once.
    mode_t mask = ::umask(022);
    ::umask(mask);
    // The source's 0600 must not carry over: with a mask of 022 the copy gets 0644.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

// No copy together with an empty error means that all names were taken; a real failure has an
// error text.
TEST_P(ExclusiveCopyTest, EveryNameTakenIsNoError)
{
    for (const auto& name : names)
        target.write(name.filename(), "taken");
    auto outcome = ExclusiveCopy::toFirstFree(file, target.path(), names, GetParam());
    EXPECT_EQ(outcome.copy, std::nullopt);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(entries(target.path()).size(), names.size());
}

TEST_P(ExclusiveCopyTest, Failures)
{
    // Opening a pipe for reading normally waits for a writer, and none comes here, so a copy that
    // simply opened it would hang.
    ASSERT_EQ(::mkfifo((source / "pipe.srt").c_str(), 0644), 0);
    auto fifo = ExclusiveCopy::toFirstFree(source / "pipe.srt", target.path(), names, GetParam());
    EXPECT_EQ(fifo.copy, std::nullopt);
    EXPECT_EQ(fifo.error, (source / "pipe.srt").string() + " is not a file");

    auto missing = ExclusiveCopy::toFirstFree(source / "missing.srt", target.path(), names, GetParam());
    EXPECT_EQ(missing.error, "couldn't read " + (source / "missing.srt").string() + ": No such file or directory");

    fs::path gone = target / "gone";
    auto noFolder = ExclusiveCopy::toFirstFree(file, gone, {gone / "Film.srt"}, GetParam());
    // The missing folder is named rather than the file, and it is not created, as the empty target
    // below shows.
    EXPECT_EQ(noFolder.error, "couldn't write in " + gone.string() + ": No such file or directory");
    EXPECT_TRUE(entries(target.path()).empty());
}

// Twelve copies compete for twenty names, so no thread can fail for want of a free one.
TEST_P(ExclusiveCopyTest, CopiesRunningAtOnceTakeDifferentNames)
{
    std::vector<fs::path> many;
    for (int n = 1; n <= 20; ++n)
        many.push_back(target / ("Film." + std::to_string(n) + ".srt"));
    // Sized before the threads start: each writes only its own element, so no lock is needed, but
    // the vector must not grow meanwhile.
    std::vector<ExclusiveCopy::Outcome> outcomes(12);
    std::vector<std::thread> threads;
    for (auto& outcome : outcomes)
        threads.emplace_back([&outcome, &many, this] {
            outcome = ExclusiveCopy::toFirstFree(file, target.path(), many, GetParam());
        });
    for (auto& thread : threads)
        thread.join();
    std::set<fs::path> taken;
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome.copy) << outcome.error;
        taken.insert(*outcome.copy);
        EXPECT_EQ(test::readFile(*outcome.copy), test::readFile(file));
    }
    // The set merges equal paths, so two copies reporting the same name would make it smaller than
    // twelve.
    EXPECT_EQ(taken.size(), outcomes.size());
    EXPECT_EQ(entries(target.path()).size(), outcomes.size());
}

// The function supplies readable test name suffixes in place of the default index.
INSTANTIATE_TEST_SUITE_P(Staging, ExclusiveCopyTest, ::testing::Values(Staging::anonymousFile, Staging::namedTemporary),
    [](const auto& instance) { return instance.param == Staging::anonymousFile ? "Anonymous" : "Named"; });

}  // namespace
}  // namespace telvane
