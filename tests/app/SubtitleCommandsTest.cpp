// The `title` and `sidecars` commands, run as the built executable.
#include "common/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Starts the built telvane program as a child process and checks its exit status and what it
// prints, so reading arguments, finding files and printing are tested together. telvane() spawns
// the child with standard output and standard error on two pipes, drain() empties each pipe to its
// end, and the result comes back as one Finished. The title tests need no files, while the
// sidecars tests build temporary folders whose file names, contents and times decide the expected
// output.
extern char** environ;

namespace telvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct Finished {
    // Stays -1 when the pipes or the spawn fail or a signal ends the child, so it cannot be
    // mistaken for the 0, 1 or 2 the tests expect.
    int status = -1;
    std::string out, err;
};

// Reads until every write end of the pipe is closed, then closes `fd` itself, so the caller must
// not use it again. A read error other than an interruption also ends the loop and keeps the text
// so far.
std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is not the end of the output, so it is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// Runs telvane with `arguments` (no shell) in `folder`, and collects what it printed.
Finished telvane(const std::vector<std::string>& arguments, const fs::path& folder = fs::current_path())
{
    int out[2], err[2];
    // O_CLOEXEC keeps the original pipe ends out of the child; the copies that dup2 makes as 1 and
    // 2 lack the flag and stay open there.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Only the child changes folder, so relative names in `arguments` resolve there while the test
    // process stays where it is.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> words{TELVANE_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which must not grow or go away before the
    // spawn.
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    int spawned = ::posix_spawn(&child, TELVANE_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    Finished run;
    // Both pipes are emptied at once: a child that fills one pipe's buffer blocks until somebody
    // reads it, so reading one after the other could hang. The parent's write ends are closed by
    // now, otherwise neither drain would see an end.
    std::thread errors([&] { run.err = drain(err[0]); });
    run.out = drain(out[0]);
    errors.join();
    // Without a child there is nothing to wait for, and the status stays -1.
    if (spawned != 0)
        return run;
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(TitleCommand, PrintsTheTitle)
{
    // No shell is involved, so quotes and `$(x)` arrive as they are. A single leading dash still
    // counts as a file name, `--` lets even `--help.mkv` be one, and the byte ff, which is not
    // UTF-8, comes out as U+FFFD (ef bf bd).
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"The.Movie.2019.1080p.BluRay.x264.mkv"}, "The Movie (2019)\n"},
        {{"/films/2001.A.Space.Odyssey.1968.mkv"}, "2001 A Space Odyssey (1968)\n"},
        {{"-Leading.Dash.2020.mkv"}, "Leading Dash (2020)\n"},
        {{"--", "--help.mkv"}, "--help\n"},
        {{"It's \"Quoted\" $(x) 2019.mkv"}, "It's \"Quoted\" $(x) (2019)\n"},
        {{"Two\nLines.mkv"}, "Two\nLines\n"},
        {{"Bad\xff.mkv"}, "Bad\xef\xbf\xbd\n"},
    };
    for (const auto& [arguments, expected] : cases) {
        std::vector<std::string> words{"title"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        Finished run = telvane(words);
        EXPECT_EQ(run.status, 0) << arguments.back();
        EXPECT_EQ(run.out, expected) << arguments.back();
    }
}

TEST(TitleCommand, NeedsOneFile)
{
    EXPECT_EQ(telvane({"title"}).status, 2);
    EXPECT_EQ(telvane({"title", "a.mkv", "b.mkv"}).status, 2);
}

class SidecarsCommand : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after `dir`, because members are initialised in that order and this one writes into
    // the folder.
    fs::path movie = dir.write("The.Movie.2019.1080p.BluRay.x264.mkv", "");

    SidecarsCommand()
    {
        dir.write("The.Movie.2019.1080p.BluRay.x264.nl.srt", "");
        // A lone e9 is not valid UTF-8 but is an accented e in CP1252, so this file gets an
        // encoding; the empty ones get none.
        dir.write("The.Movie.2019.1080p.BluRay.x264.en.forced.srt", "caf\xe9");
        dir.write("Movie.Title.2019.BluRay.SDH.srt", "");
        dir.write("Subs/2_English.srt", "");
        // The second entry is the modification time. Its 0.9 s must be dropped, not rounded up, in
        // the JSON output.
        const struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 900'000'000}};
        ::utimensat(AT_FDCWD, (dir / "Subs/2_English.srt").c_str(), times, 0);
    }
};

TEST_F(SidecarsCommand, PrintsATableBestFirst)
{
    // The movie is given by its bare name, yet the rows must show full paths.
    Finished run = telvane({"sidecars", movie.filename().string()}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    // Language marks of either length become three-letter codes: `en` and `English` give eng, `nl`
    // gives nld. A dash stands for a value that was not found.
    EXPECT_EQ(run.out,
        "score  language  encoding  forced  sdh    file\n"
        " 1000  eng       CP1252    yes     no     " + (dir / "The.Movie.2019.1080p.BluRay.x264.en.forced.srt").string() + "\n"
        " 1000  nld       -         no      no     " + (dir / "The.Movie.2019.1080p.BluRay.x264.nl.srt").string() + "\n"
        "   11  -         -         no      yes    " + (dir / "Movie.Title.2019.BluRay.SDH.srt").string() + "\n"
        "    0  eng       -         no      no     " + (dir / "Subs/2_English.srt").string() + "\n");
}

TEST_F(SidecarsCommand, PrintsJsonForScripts)
{
    Finished run = telvane({"sidecars", "--json", movie.filename().string()}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    auto list = nlohmann::json::parse(run.out);
    ASSERT_TRUE(list.is_array());
    // Stops the test here if the count is wrong, since entries 0 to 3 are indexed below.
    ASSERT_EQ(list.size(), 4u);
    for (const auto& entry : list) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : entry.items())
            keys.push_back(key);
        // nlohmann::json keeps object keys sorted, so this compares the set of keys and not the
        // order in which they were printed.
        EXPECT_EQ(keys, (std::vector<std::string>{"encoding", "forced", "language", "modified", "path", "score", "sdh"}));
        EXPECT_TRUE(fs::path(entry["path"].get<std::string>()).is_absolute());
        EXPECT_TRUE(entry["score"].is_number_integer());
        EXPECT_TRUE(entry["modified"].is_number_integer());
        EXPECT_TRUE(entry["forced"].is_boolean());
        EXPECT_TRUE(entry["sdh"].is_boolean());
    }
    EXPECT_EQ(list[0]["path"], (dir / "The.Movie.2019.1080p.BluRay.x264.en.forced.srt").string());
    EXPECT_EQ(list[0]["encoding"], "CP1252");
    EXPECT_EQ(list[0]["forced"], true);
    EXPECT_EQ(list[1]["language"], "nld");
    EXPECT_TRUE(list[1]["encoding"].is_null());
    EXPECT_EQ(list[2]["score"], 11);
    EXPECT_TRUE(list[2]["language"].is_null());
    EXPECT_EQ(list[2]["sdh"], true);
    EXPECT_EQ(list[3]["path"], (dir / "Subs/2_English.srt").string());
    EXPECT_EQ(list[3]["language"], "eng");
    EXPECT_EQ(list[3]["score"], 0);
    EXPECT_EQ(list[3]["modified"], 1'700'000'000);
}

TEST(SidecarsCommandInput, AwkwardNamesAndNothingFound)
{
    TempDir dir;
    const std::string base = "-Film \"x\"\nnew\xff";
    fs::path movie = dir.write(base + ".mkv", "");
    dir.write(base + ".en.srt", "");

    Finished table = telvane({"sidecars", movie.string()});
    EXPECT_EQ(table.status, 0);
    // The table keeps one line per file, so the newline and the stray byte are shown as the texts
    // \x0a and \xff.
    EXPECT_NE(table.out.find("-Film \"x\"\\x0anew\\xff.en.srt\n"), std::string::npos) << table.out;

    Finished json = telvane({"sidecars", "--json", movie.string()});
    ASSERT_EQ(json.status, 0);
    auto list = nlohmann::json::parse(json.out);  // valid JSON although the name is not UTF-8
    ASSERT_EQ(list.size(), 1u);
    // JSON can carry the newline, so it survives parsing; only the stray byte is replaced by
    // U+FFFD.
    EXPECT_EQ(list[0]["path"], (dir.path() / "-Film \"x\"\nnew\xef\xbf\xbd.en.srt").string());

    TempDir empty;
    fs::path lonely = empty.write("Lonely.mkv", "");
    Finished none = telvane({"sidecars", lonely.string()});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    // Finding nothing is a success: the message goes to standard error and leaves standard output
    // empty, while JSON mode prints an empty array that a script can still parse.
    EXPECT_EQ(none.err, "No subtitle files found for Lonely.mkv.\n");
    EXPECT_EQ(telvane({"sidecars", "--json", lonely.string()}).out, "[]\n");
}

TEST(SidecarsCommandInput, Mistakes)
{
    TempDir dir;
    Finished missing = telvane({"sidecars", (dir / "missing.mkv").string()});
    // A file that cannot be found gives 1; a folder, no file or an unknown option gives 2, as
    // wrong use of the command.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "telvane: " + (dir / "missing.mkv").string() + ": No such file or directory\n");
    Finished folder = telvane({"sidecars", dir.path().string()});
    EXPECT_EQ(folder.status, 2);
    EXPECT_NE(folder.err.find("is a folder"), std::string::npos);
    EXPECT_EQ(telvane({"sidecars"}).status, 2);
    EXPECT_EQ(telvane({"sidecars", "--xml", "a.mkv"}).status, 2);
}

}  // namespace
}  // namespace telvane
