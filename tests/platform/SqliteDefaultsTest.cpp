// The defaults store on SQLite: typed values across reopening, broken files, other processes.
#include "platform/SqliteDefaults.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Exercises a key-value store that answers reads from memory and exchanges its contents with an
// SQLite file when it opens, synchronizes and closes. Most tests write through one store, let its
// scope end so that it closes, and open a second store on the same path to see what reached the
// disk. Others prepare a damaged or write-protected file first and check both the store's
// behaviour and what became of the file. The last ones start a helper program, because a killed
// process and two simultaneous writers cannot be shown within a single process. The list passed to
// that helper ends up in posix_spawn together with this environment.
extern char** environ;

namespace telvane {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::readFile;
using test::TempDir;

// Files next to `file` whose names start with its name followed by `marker`.
std::vector<fs::path> siblings(const fs::path& file, const std::string& marker)
{
    std::vector<fs::path> found;
    // The marker joins the name directly: for defaults.sqlite3 and ".corrupt-" the prefix is
    // "defaults.sqlite3.corrupt-", so the store itself is not matched.
    std::string prefix = file.filename().string() + marker;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    // Directory order is unspecified. Sorting puts a name before any longer name that starts with
    // it, which lets callers index a file and its log.
    std::sort(found.begin(), found.end());
    return found;
}

TEST(SqliteDefaults, ValuesKeepTheirTypeAcrossReopening)
{
    TempDir dir;
    const fs::path file = dir / "defaults.sqlite3";
    // The seven cases cover doubles, both booleans, a negative integer, and text that is empty or
    // not ASCII. The last key holds quotes and a semicolon, which would break a statement built by
    // pasting the key into SQL.
    const std::vector<std::pair<std::string, DefaultsValue>> cases = {
        {"position:/movies/Film.mkv", DefaultsValue(1200.5)},
        {"finished:/movies/Film.mkv", DefaultsValue(true)},
        {"migratedFromLumatra", DefaultsValue(false)},
        {"count", DefaultsValue(std::int64_t(-7))},
        {"lastMovie", DefaultsValue(std::string("/movies/Ünïcødé #1.mkv"))},
        {"empty", DefaultsValue(std::string())},
        {"position:/movies/It's \"quoted\"; DROP TABLE defaults;.mkv", DefaultsValue(3.25)},
    };
    {
        SqliteDefaults store(file);
        for (const auto& [key, value] : cases)
            store.setObject(value, key);
        EXPECT_TRUE(store.synchronize());
    }
    // The store holds what the user has watched, so just the owner may read or write it. The mask
    // drops special bits such as set-user-ID before comparing.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    SqliteDefaults reopened(file);
    // Equal counts show that opening the file adds no entries of its own and that no two keys were
    // merged.
    EXPECT_EQ(reopened.dictionaryRepresentation().size(), cases.size());
    for (const auto& [key, value] : cases)
        EXPECT_EQ(reopened.objectForKey(key), std::optional(value)) << key;
}

TEST(SqliteDefaults, TypedReadsGiveTheDefaultsForMissingAndMistypedValues)
{
    TempDir dir;
    SqliteDefaults store(dir / "defaults.sqlite3");
    store.setString("1234.5", "text");
    store.setDouble(42.5, "number");
    store.setBool(true, "flag");
    store.setObject(std::int64_t(3), "integer");

    EXPECT_EQ(store.doubleForKey("missing"), 0);
    EXPECT_FALSE(store.boolForKey("missing"));
    EXPECT_EQ(store.stringForKey("missing"), std::nullopt);

    EXPECT_EQ(store.doubleForKey("text"), 0);  // text is never parsed as a number
    EXPECT_FALSE(store.boolForKey("text"));
    EXPECT_EQ(store.stringForKey("number"), std::nullopt);
    // Numbers and booleans do convert among themselves: true reads as 1, the integer 3 as 3.0, and
    // the nonzero 42.5 as true.
    EXPECT_EQ(store.doubleForKey("flag"), 1);
    EXPECT_EQ(store.doubleForKey("integer"), 3);
    EXPECT_TRUE(store.boolForKey("number"));
}

TEST(SqliteDefaults, AKeyHoldsOneValueAndRemovalLasts)
{
    TempDir dir;
    const fs::path file = dir / "defaults.sqlite3";
    {
        SqliteDefaults store(file);
        store.setDouble(1, "key");
        store.setString("now text", "key");
        store.setDouble(5, "gone");
        ASSERT_TRUE(store.synchronize());
        // This key is already in the file, so the removal has to delete a stored row and not
        // merely cancel a pending write.
        store.removeObject("gone");
        // Removing an absent key is no error, and the synchronize that follows still succeeds.
        store.removeObject("never there");
        ASSERT_TRUE(store.synchronize());
    }
    SqliteDefaults reopened(file);
    EXPECT_EQ(reopened.dictionaryRepresentation(), (DefaultsDictionary{{"key", DefaultsValue(std::string("now text"))}}));
}

TEST(SqliteDefaults, ClosingWritesWhatIsPending)
{
    TempDir dir;
    const fs::path file = dir / "defaults.sqlite3";
    {
        SqliteDefaults store(file);
        // No synchronize here: the destructor alone has to write all hundred values.
        for (int i = 0; i < 100; ++i)
            store.setDouble(i, "key" + std::to_string(i));
    }
    SqliteDefaults reopened(file);
    EXPECT_EQ(reopened.dictionaryRepresentation().size(), 100u);
    EXPECT_EQ(reopened.doubleForKey("key99"), 99);
}

// Another connection's writes arrive at synchronize, without undoing this one's newer writes.
TEST(SqliteDefaults, SynchronizeTakesInWhatOthersWrote)
{
    TempDir dir;
    const fs::path file = dir / "defaults.sqlite3";
    // Two stores on one path hold separate memory and connections, so they stand in for two
    // programs.
    SqliteDefaults first(file);
    SqliteDefaults second(file);
    first.setDouble(1, "shared");
    first.setDouble(2, "removed later");
    ASSERT_TRUE(first.synchronize());
    EXPECT_EQ(second.objectForKey("shared"), std::nullopt);  // reads come from memory

    ASSERT_TRUE(second.synchronize());
    EXPECT_EQ(second.doubleForKey("shared"), 1);
    EXPECT_EQ(second.doubleForKey("removed later"), 2);

    // The second store still remembers this key from its last synchronize. It has to notice that
    // the row is gone, not write it back.
    first.removeObject("removed later");
    first.setDouble(10, "shared");
    ASSERT_TRUE(first.synchronize());
    // Set without having seen the 10 that the first store wrote. The file goes from 1 to 10 to 20,
    // as the pending write wins over the value read in the same synchronize.
    second.setDouble(20, "shared");
    ASSERT_TRUE(second.synchronize());
    EXPECT_EQ(second.doubleForKey("shared"), 20);
    EXPECT_EQ(second.objectForKey("removed later"), std::nullopt);
    ASSERT_TRUE(first.synchronize());
    EXPECT_EQ(first.doubleForKey("shared"), 20);
}

// One way to spoil a store. The maker gets a path in a fresh folder where no file exists yet, and
// has to leave the finished file closed.
struct BrokenFile {
    const char* name;
    std::function<void(const fs::path&)> make;
};

void writeBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A real store with enough rows to span many pages.
void makeFullStore(const fs::path& file)
{
    SqliteDefaults store(file);
    // Each key takes 53 to 56 bytes, so 2000 of them fill more than 100 KB. That leaves room for
    // the cuts and the overwriting done below. The values reach the file when the store closes at
    // the end of this function.
    for (int i = 0; i < 2000; ++i)
        store.setDouble(i, "position:/movies/a rather long folder name/Film " + std::to_string(i) + ".mkv");
}

void overwrite(const fs::path& file, std::uintmax_t offset, const std::string& bytes)
{
    // Opening for both reading and writing keeps the present contents. With output alone the
    // stream would empty the file first.
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(offset));
    io << bytes;
}

const std::vector<BrokenFile> brokenFiles = {
    {"text", [](const fs::path& file) { writeBytes(file, "this is not a database\n"); }},
    {"header only",
        [](const fs::path& file) {
            makeFullStore(file);
            // An SQLite file starts with a 100-byte header. It survives here and still names the
            // format, but everything it describes is gone.
            fs::resize_file(file, 100);
        }},
    {"truncated",
        [](const fs::path& file) {
            makeFullStore(file);
            // The header still gives the full page count, so the file is shorter than it claims to
            // be.
            fs::resize_file(file, fs::file_size(file) / 2);
        }},
    {"damaged pages",
        [](const fs::path& file) {
            makeFullStore(file);
            // Bytes 20000 to 22999 are replaced while the header and the file size stay right, so
            // the damage shows only when the pages themselves are examined.
            overwrite(file, 20000, std::string(3000, '\x5a'));
        }},
    {"another program's database",
        [](const fs::path& file) {
            {
                SqliteDefaults store(file);  // makes the file; then the table is replaced
            }
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            // The result is a sound SQLite database whose table has the expected name but other
            // columns. An integrity check alone would accept it.
            EXPECT_EQ(sqlite3_exec(db, "DROP TABLE defaults; CREATE TABLE defaults (k, v);", nullptr, nullptr, nullptr),
                SQLITE_OK);
            sqlite3_close(db);
        }},
};

TEST(SqliteDefaults, ABrokenFileIsMovedAsideAndANewStoreWorks)
{
    for (const auto& broken : brokenFiles) {
        SCOPED_TRACE(broken.name);
        TempDir dir;
        const fs::path file = dir / "defaults.sqlite3";
        broken.make(file);
        // Taken before any store opens the broken file, to compare with the copy moved aside.
        const std::string original = readFile(file);
        // Capturing starts after the file is made, so messages from preparing it do not mix with
        // those under test.
        LogCapture log;
        {
            SqliteDefaults store(file);
            EXPECT_TRUE(store.isPersistent());
            // Nothing is salvaged from a broken file, even where some pages are still readable:
            // the new store starts empty.
            EXPECT_TRUE(store.dictionaryRepresentation().empty());
            store.setDouble(99.5, "position:/movies/Film.mkv");
            EXPECT_TRUE(store.synchronize());
        }
        SqliteDefaults reopened(file);
        EXPECT_EQ(reopened.doubleForKey("position:/movies/Film.mkv"), 99.5);

        auto aside = siblings(file, ".corrupt-");
        // Exactly one copy: the reopening above found a good store and moved nothing.
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(readFile(aside[0]), original);
        bool logged = false;
        // The message has to name the copy as it is really called on disk, so that a user can find
        // it.
        for (const auto& line : log.lines())
            logged = logged ||
                (line.starts_with("error: defaults: " + file.string() + " is unusable") &&
                    line.ends_with("moved it to " + aside[0].filename().string() + " and started a new store"));
        EXPECT_TRUE(logged);
    }
}

TEST(SqliteDefaults, ALogBesideABrokenFileGoesAsideWithIt)
{
    TempDir dir;
    const fs::path file = dir / "defaults.sqlite3";
    writeBytes(file, "not a database");
    // SQLite would apply a log with this name to whatever database lies beside it, so a leftover
    // log must not stay next to the new store.
    writeBytes(file.string() + "-wal", "an old log");
    // The index can be rebuilt from the log, so no copy of it is expected: the count below is two,
    // not three.
    writeBytes(file.string() + "-shm", "an old index");
    {
        SqliteDefaults store(file);
        store.setBool(true, "flag");
        EXPECT_TRUE(store.synchronize());
    }
    auto aside = siblings(file, ".corrupt-");
    ASSERT_EQ(aside.size(), 2u);  // the file and its log, under matching names
    EXPECT_EQ(aside[1].string(), aside[0].string() + "-wal");
    EXPECT_EQ(readFile(aside[1]), "an old log");
    SqliteDefaults reopened(file);
    EXPECT_TRUE(reopened.boolForKey("flag"));
}

TEST(SqliteDefaults, TwoBrokenStartsKeepBothCopies)
{
    TempDir dir;
    const fs::path file = dir / "defaults.sqlite3";
    for (const char* text : {"first garbage", "second garbage"}) {
        // On the second pass this overwrites the working store that the first pass made and
        // closed. Both starts follow within moments, so the name of the second copy must not
        // collide with the first.
        writeBytes(file, text);
        SqliteDefaults store(file);
        EXPECT_TRUE(store.isPersistent());
    }
    auto aside = siblings(file, ".corrupt-");
    ASSERT_EQ(aside.size(), 2u);
    // Compared as a set, since the sorted names need not follow the order in which the copies were
    // made.
    std::set<std::string> contents{readFile(aside[0]), readFile(aside[1])};
    EXPECT_EQ(contents, (std::set<std::string>{"first garbage", "second garbage"}));
}

TEST(SqliteDefaults, WithoutAUsableFolderValuesStayInMemory)
{
    TempDir dir;
    // A plain file takes the place of the folder, so neither the folder nor a database inside it
    // can be created.
    const fs::path notAFolder = dir.write("plain file", "x");
    LogCapture log;
    SqliteDefaults store(notAFolder / "defaults.sqlite3");
    EXPECT_FALSE(store.isPersistent());
    store.setDouble(12.5, "position:/movies/Film.mkv");
    EXPECT_EQ(store.doubleForKey("position:/movies/Film.mkv"), 12.5);
    // False tells the caller that nothing reached the disk, although the value can still be read
    // from memory.
    EXPECT_FALSE(store.synchronize());
    EXPECT_EQ(readFile(notAFolder), "x");
    ASSERT_FALSE(log.lines().empty());
    EXPECT_TRUE(log.lines().front().starts_with("error: defaults: cannot use"));
}

TEST(SqliteDefaults, AnIntactStoreThatCannotBeWrittenIsReadAndNeverMovedAside)
{
    // Permission bits do not hold back root, so the cases below need an ordinary user. When the
    // helper reports true there is nothing left to do here.
    if (test::ranAsNobody())
        return;
    struct Case {
        const char* name;
        fs::perms file, folder;
        bool readable;
    };
    // In the folder case the file itself stays writable, but SQLite has to create its journal or
    // log beside it and cannot. The unreadable file differs in that even the old values are out of
    // reach.
    const std::vector<Case> cases{
        {"read-only file", fs::perms::owner_read, fs::perms::owner_all, true},
        {"read-only folder", fs::perms::owner_read | fs::perms::owner_write,
            fs::perms::owner_read | fs::perms::owner_exec, true},
        {"unreadable file", fs::perms::none, fs::perms::owner_all, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir / "Telvane";
        const fs::path file = folder / "defaults.sqlite3";
        {
            SqliteDefaults store(file);
            store.setDouble(1500, "position:/movies/Film.mkv");
        }
        // The store was closed above, so these bytes are its complete state.
        const std::string original = readFile(file);
        fs::permissions(file, c.file);
        fs::permissions(folder, c.folder);
        {
            LogCapture log;
            SqliteDefaults store(file);
            EXPECT_FALSE(store.isPersistent());
            // An unreadable file gives 0, the answer for a missing key.
            EXPECT_EQ(store.doubleForKey("position:/movies/Film.mkv"), c.readable ? 1500 : 0);
            // Changes live for the session; the failure was told once, at the start.
            store.setDouble(20, "position:/movies/Other.mkv");
            EXPECT_FALSE(store.synchronize());
            store.setDouble(30, "position:/movies/Other.mkv");
            EXPECT_EQ(store.doubleForKey("position:/movies/Other.mkv"), 30);
            EXPECT_FALSE(store.synchronize());
            // One line in all, although two calls to synchronize failed.
            ASSERT_EQ(log.lines().size(), 1u);
            const std::string expected = c.readable ? "cannot write " : "cannot use ";
            EXPECT_TRUE(log.lines()[0].starts_with("error: defaults: " + expected + file.string())) << log.lines()[0];
        }
        // Access is restored before the checks: the file must be readable to compare it, and the
        // folder writable so that its contents can be deleted afterwards.
        fs::permissions(folder, fs::perms::owner_all);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(siblings(file, ".corrupt-").empty());
        EXPECT_EQ(readFile(file), original);
    }
}

TEST(SqliteDefaults, ReadingAnotherStoreNeverChangesIt)
{
    TempDir dir;
    EXPECT_EQ(SqliteDefaults::readFile(dir / "missing.sqlite3"), std::nullopt);
    // SQLite creates a missing file when opened in its default mode. Merely looking for another
    // store must not leave an empty one behind.
    EXPECT_FALSE(fs::exists(dir / "missing.sqlite3"));

    const fs::path garbage = dir.write("garbage.sqlite3", "not a database");
    // Unlike opening a store, this reports the broken file as nothing and leaves it in place.
    EXPECT_EQ(SqliteDefaults::readFile(garbage), std::nullopt);
    EXPECT_EQ(readFile(garbage), "not a database");
    EXPECT_TRUE(siblings(garbage, ".corrupt-").empty());

    // A store still open in its own process: what it synchronized is read, from its log.
    const fs::path live = dir / "live.sqlite3";
    SqliteDefaults owner(live);
    owner.setDouble(1500, "position:/movies/Film.mkv");
    owner.setString("/movies/Film.mkv", "lastMovie");
    ASSERT_TRUE(owner.synchronize());
    auto read = SqliteDefaults::readFile(live);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (DefaultsDictionary{{"lastMovie", DefaultsValue(std::string("/movies/Film.mkv"))},
                         {"position:/movies/Film.mkv", DefaultsValue(1500.0)}}));
}

// -- Other processes

struct Child {
    pid_t pid = -1;
    int output = -1;  // the read end of its standard output
};

// Starts the helper program with its standard output on a pipe. The caller has to pass the result
// to waitForExit, which collects the process and closes the pipe.
Child startChild(const std::vector<std::string>& arguments)
{
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy made as descriptor 1 does not
    // carry the flag and stays open there.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> all{TELVANE_DEFAULTS_CHILD};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of the list above, which must not change or go away
    // before the spawn returns.
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    Child child;
    EXPECT_EQ(::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    child.output = fds[0];
    return child;
}

// Returns the text without its newline, or what came so far when the output ends. End of file can
// arrive because startChild closed this process's own write end. Reading single bytes leaves later
// lines in the pipe.
std::string readLine(int fd)
{
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// Returns the raw wait status, to be taken apart with WIFEXITED, WIFSIGNALED and their companions.
int waitForExit(const Child& child)
{
    int status = 0;
    // A signal may interrupt the wait before the child has ended, so that case tries again.
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(child.output);
    return status;
}

TEST(SqliteDefaults, ASynchronizedValueSurvivesAKilledProcess)
{
    TempDir dir;
    const fs::path file = dir / "defaults.sqlite3";
    Child child = startChild({file.string(), "hold", "position:/movies/Film.mkv", "1234.5"});
    // Waiting for this line puts the kill after the child's synchronize. SIGKILL cannot be caught,
    // so no destructor runs and the value can come from that synchronize alone.
    ASSERT_EQ(readLine(child.output), "synced");
    ::kill(child.pid, SIGKILL);
    int status = waitForExit(child);
    // Shows that the child was still running when the signal came and had not closed its store in
    // the normal way.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    SqliteDefaults next(file);
    EXPECT_EQ(next.objectForKey("position:/movies/Film.mkv"), std::optional(DefaultsValue(1234.5)));
}

TEST(SqliteDefaults, TwoProcessesWritingAtOnceKeepEachOthersValues)
{
    TempDir dir;
    const fs::path file = dir / "defaults.sqlite3";
    {
        // Made and closed beforehand, so both children open an existing store and its older value
        // is at stake too.
        SqliteDefaults existing(file);
        existing.setString("/movies/Film.mkv", "lastMovie");
    }
    constexpr int count = 150;
    // Both children are started before either is waited for, so that their writes can overlap.
    // Their key prefixes differ, so no value may replace another.
    Child first = startChild({file.string(), "write", "position:/a/", std::to_string(count)});
    Child second = startChild({file.string(), "write", "position:/b/", std::to_string(count)});
    int firstStatus = waitForExit(first);
    int secondStatus = waitForExit(second);
    ASSERT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0);
    ASSERT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0);

    SqliteDefaults store(file);
    // 150 values from each child and the one from before: 301.
    EXPECT_EQ(store.dictionaryRepresentation().size(), 2u * count + 1);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(store.doubleForKey("position:/a/" + std::to_string(i)), i);
        EXPECT_EQ(store.doubleForKey("position:/b/" + std::to_string(i)), i);
    }
    EXPECT_EQ(store.stringForKey("lastMovie"), "/movies/Film.mkv");
}

}  // namespace
}  // namespace telvane
