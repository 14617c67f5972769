// Pairing credentials in the 0600 file and in a real desktop keyring (gnome-keyring on a
// private session bus), and what reaches the log and the disk while pairing.
#include "airplay/pairing/CredentialStore.h"
#include "airplay/pairing/Pairing.h"
#include "common/PairingDouble.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace telvane::pairing {
namespace {

namespace fs = std::filesystem;

// Each call draws a new random seed, so comparing seeds tells which pairing was loaded. The
// deviceId is always the same: a second sample replaces the first in a store unless the test
// changes it.
Credentials sample()
{
    Credentials c;
    c.method = PairingMethod::hap;
    c.deviceId = "AA:BB:CC:DD:EE:FF";
    c.deviceName = "Living Room";
    c.seed = Crypto::random(32);
    c.receiverPublicKey = Crypto::random(32);
    c.receiverPairingId = "TV-ID";
    c.pairingId = "8F4C8E5B-0000-4000-8000-000000000001";
    return c;
}

// Replaces the whole file. The stream closes on return, so the text can be read back at once.
void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(CredentialStore, FileKeepsPairingsPerDeviceWithMode0600)
{
    test::TempDir dir;
    // Neither folder exists yet: load() must report "not paired" instead of an error, and the
    // first save() must create them.
    fs::path path = dir / "state" / "Telvane" / "pairings.json";
    auto store = CredentialStore::file(path);
    EXPECT_FALSE(store->load("AA:BB:CC:DD:EE:FF"));
    Credentials first = sample(), second = sample();
    second.deviceId = "11:22:33:44:55:66";
    second.method = PairingMethod::legacy;
    second.clientId = Crypto::random(8);
    store->save(first);
    store->save(second);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Saving again over a file someone made readable leaves it 0600 again.
    ::chmod(path.c_str(), 0644);
    store->save(first);
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A new store on the same path, so the values must come from the disk and not from the first
    // store's memory.
    auto loaded = CredentialStore::file(path)->load(first.deviceId);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->seed, first.seed);
    EXPECT_EQ(loaded->receiverPublicKey, first.receiverPublicKey);
    EXPECT_EQ(loaded->pairingId, first.pairingId);
    EXPECT_EQ(store->load(second.deviceId)->clientId, second.clientId);

    // Removing one device must leave the other's entry in the shared file.
    store->remove(first.deviceId);
    EXPECT_FALSE(store->load(first.deviceId));
    EXPECT_TRUE(store->load(second.deviceId));
    // No temporary file is left beside it, only the lock file of the saves.
    std::set<std::string> names;
    // The full set of names is compared, so a leftover temporary file fails the test whatever it
    // is called.
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"pairings.json", "pairings.json.lock"}));
}

TEST(CredentialStore, AnUnreadableFileIsSetAsideNeverOverwritten)
{
    // One way in which the path can hold something unreadable. For each, load() must throw, and
    // save() must move the old thing aside and write a fresh file.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string kept;  // what the set-aside file holds ("" for no regular file)
    };
    // Cut off in the middle of the seed string, like a write that was interrupted.
    const std::string damaged = "{\"11:22:33:44:55:66\": {\"method\": \"hap\", \"seed\": \"";
    std::vector<Case> cases{
        {"damaged JSON", [&](const fs::path& p) { writeText(p, damaged); }, damaged},
        {"not an object", [](const fs::path& p) { writeText(p, "[1, 2]"); }, "[1, 2]"},
        // A FIFO would block an open() for reading until a writer comes: it must not hang.
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ""},
        {"a directory", [](const fs::path& p) { fs::create_directories(p); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::path path = dir / "Telvane" / "pairings.json";
        fs::create_directories(path.parent_path());
        c.make(path);
        test::LogCapture log;
        auto store = CredentialStore::file(path);
        EXPECT_THROW(store->load("AA:BB:CC:DD:EE:FF"), CredentialStoreError) << "unreadable is not \"not paired\"";
        Credentials paired = sample();
        store->save(paired);
        // The save after the failed load must work in full: a new store reads the pairing from the
        // fresh file.
        EXPECT_EQ(CredentialStore::file(path)->load(paired.deviceId)->seed, paired.seed);

        // Only the prefix of the set-aside name is fixed, so the folder is searched for it.
        // Exactly one match means that nothing was moved twice.
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(path.parent_path()))
            if (entry.path().filename().string().starts_with("pairings.json.unreadable-"))
                aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        // The FIFO and the directory have no content to compare, and reading the FIFO here would
        // block for want of a writer.
        if (!c.kept.empty()) {
            EXPECT_EQ(test::readFile(aside[0]), c.kept);
        }
        // Taking the notices empties the list, so the second call returns none and a user sees
        // each just once. The notice gives the full path of the kept file, and the same text goes
        // to the log.
        auto notices = store->takeNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find("was kept as " + aside[0].string()), std::string::npos) << notices[0];
        EXPECT_TRUE(store->takeNotices().empty());
        logger().flush();
        EXPECT_TRUE(log.contains("error: pairing: " + notices[0]));
    }
}

TEST(CredentialStore, SavesAtOnceKeepEveryPairing)
{
    // Each saver reads, adds its own device and writes back; without a lock one overwrites another.
    test::TempDir dir;
    fs::path path = dir / "pairings.json";
    std::vector<std::thread> savers;
    // 8 threads with 10 devices each make 80 different ids, so every lost update lowers the final
    // count.
    constexpr int count = 8, rounds = 10;
    // i is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds since all threads are joined before path goes out of
    // scope.
    for (int i = 0; i < count; ++i)
        savers.emplace_back([&, i] {
            auto store = CredentialStore::file(path);  // one store, and one lock, per thread
            Credentials mine = sample();
            for (int round = 0; round < rounds; ++round) {
                // Adding 10 keeps both parts at two digits: thread 0 in round 0 saves
                // AA:00:00:00:10:10, thread 7 in round 9 saves AA:00:00:00:17:19.
                mine.deviceId = "AA:00:00:00:" + std::to_string(10 + i) + ":" + std::to_string(10 + round);
                store->save(mine);
            }
        });
    for (auto& saver : savers)
        saver.join();
    auto store = CredentialStore::file(path);
    int found = 0;
    for (int i = 0; i < count; ++i)
        for (int round = 0; round < rounds; ++round)
            found += store->load("AA:00:00:00:" + std::to_string(10 + i) + ":" + std::to_string(10 + round)) ? 1 : 0;
    EXPECT_EQ(found, count * rounds);
}

TEST(CredentialStore, LookupsReadBothStoresAndTakeTheNewerPairing)
{
    test::TempDir dir;
    // A plain file takes the keyring's place as the first store. Every call builds new stores, so
    // no step can rely on what an earlier one remembered.
    auto both = [&] {
        return CredentialStore::both(
            CredentialStore::file(dir / "keyring.json"), CredentialStore::file(dir / "pairings.json"));
    };
    Credentials overSsh = sample();
    overSsh.pairedAt = "2027-01-01T10:00:00Z";
    // Saved into the second store only; the first has no file at all yet, which must count as "not
    // found" there.
    CredentialStore::file(dir / "pairings.json")->save(overSsh);
    auto found = both()->load(overSsh.deviceId);
    ASSERT_TRUE(found) << "a pairing made over ssh is found from the desktop";
    EXPECT_EQ(found->seed, overSsh.seed);

    Credentials later = sample();
    later.pairedAt = "2027-01-02T10:00:00Z";
    both()->save(later);
    EXPECT_TRUE(CredentialStore::file(dir / "keyring.json")->load(later.deviceId)) << "saves go to the first";
    EXPECT_EQ(both()->load(later.deviceId)->seed, later.seed);
    // Written straight into the second store, where it replaces the ssh pairing. Both stores now
    // know the device, with 2026-12-31 in one and 2027-01-02 in the other, so pairedAt has to
    // decide.
    Credentials older = sample();
    older.pairedAt = "2026-12-31T10:00:00Z";
    CredentialStore::file(dir / "pairings.json")->save(older);
    EXPECT_EQ(both()->load(later.deviceId)->seed, later.seed) << "the newer pairing wins, wherever it is";

    // One unreadable store does not hide the other's pairing; with none found it is an error.
    writeText(dir / "pairings.json", "{not json");
    EXPECT_EQ(both()->load(later.deviceId)->seed, later.seed);
    // The first store does not know this id and the second cannot be read, so the pairing might be
    // in there. Reporting "not paired" would be a guess, hence the error.
    EXPECT_THROW(both()->load("00:00:00:00:00:00"), CredentialStoreError);
    // The removal is carried out in the readable store and the error comes afterwards, so a caller
    // that catches it must expect half of the work to be done.
    EXPECT_THROW(both()->remove(later.deviceId), CredentialStoreError) << "the damaged file is left alone";
    EXPECT_FALSE(CredentialStore::file(dir / "keyring.json")->load(later.deviceId)) << "yet removed from the other";
    EXPECT_EQ(test::readFile(dir / "pairings.json"), "{not json");
}

TEST(CredentialStore, WithoutASessionBusTheFileIsUsed)
{
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied before unsetenv(), after which the pointer from getenv() must not be relied on.
    std::string keep = saved ? saved : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto store = CredentialStore::open();
    EXPECT_EQ(store->where(), CredentialStore::defaultFile().string());
    if (saved)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
}

// A private session bus with gnome-keyring's secret service, unlocked with an empty password.
class PrivateKeyring {
public:
    // Starts the bus, reads its address, publishes it in the environment, then starts the keyring,
    // which inherits that address. An early return leaves ready_ false, and the destructor still
    // ends whatever was started.
    PrivateKeyring()
    {
        if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0 || ::access("/usr/bin/dbus-daemon", X_OK) != 0)
            return;
        // Both daemons are our own children and die with this process, even when a test aborts.
        int output[2];
        // The bus daemon prints its address to descriptor 3, which the child connects to this
        // pipe.
        if (::pipe(output) != 0)
            return;
        busPid_ = ::fork();
        // The child only sets itself up and calls exec. Should that fail, _exit() ends it without
        // running the parent's exit handlers or test code a second time.
        if (busPid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(output[1], 3);
            ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3",
                static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(output[1]);
        // The parent has just closed its copy of the write end, so a daemon that dies early gives
        // end of file and an empty text instead of a read that never returns.
        std::string text;
        char c = 0;
        // Read byte by byte up to the newline: the daemon keeps running and may hold the pipe
        // open, so waiting for end of file could block.
        while (::read(output[0], &c, 1) == 1 && c != '\n')
            text.push_back(c);
        ::close(output[0]);
        if (text.empty())
            return;
        const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (old)
            oldAddress_ = old;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
        // Our own child, so that it can be ended by its pid; the keyring password comes on stdin.
        int input[2];
        if (::pipe(input) != 0)
            return;
        // Its control socket goes into a runtime folder of its own, so parallel runs do not meet.
        ::chmod(runtime_.path().c_str(), 0700);
        std::string runtime = runtime_.path().string();
        keyringPid_ = ::fork();
        // The child closes its own copy of the write end, or its stdin would never reach end of
        // file. The daemon's output goes to /dev/null, out of the test's output.
        if (keyringPid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::dup2(input[0], 0);
            ::close(input[1]);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl("/usr/bin/gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock",
                "--components=secrets", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        // The password is these 12 bytes without a newline; closing the pipe marks its end. The
        // result is stored only to quiet the unused-result warning.
        ssize_t ignored = ::write(input[1], "telvane-test", 12);
        (void)ignored;
        ::close(input[1]);
        // Says only that the process was forked, not that the secret service answers yet, so the
        // caller has to retry its first save.
        ready_ = keyringPid_ > 0;
    }
    // The keyring ends before the bus it is connected to. Each waitpid() reaps the child and makes
    // sure it is gone before runtime_, destroyed after this body, removes the folder with its
    // socket.
    ~PrivateKeyring()
    {
        if (keyringPid_ > 0) {
            ::kill(keyringPid_, SIGTERM);
            ::waitpid(keyringPid_, nullptr, 0);
        }
        if (busPid_ > 0) {
            ::kill(busPid_, SIGTERM);
            ::waitpid(busPid_, nullptr, 0);
        }
        if (oldAddress_.empty())
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            ::setenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_.c_str(), 1);
    }
    bool ready() const { return ready_; }

private:
    test::TempDir runtime_;
    // 0 means never started and -1 a failed fork; the destructor signals only pids above 0, since
    // kill() with 0 or -1 would hit whole groups of processes.
    int busPid_ = 0;
    pid_t keyringPid_ = 0;
    bool ready_ = false;
    std::string oldAddress_;
};

TEST(CredentialStore, KeyringPairingLeavesNoSecretInTheLogOrOnDisk)
{
    // Declared first and so destroyed last, after the stores that talk to its bus.
    PrivateKeyring keyring;
    if (!keyring.ready())
        GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon for a private secret service";
    auto store = CredentialStore::keyring();
    if (!store)
        GTEST_SKIP() << "gnome-keyring did not offer a secret service on the private bus";

    // The daemon creates its login collection after it starts: wait for it (bounded).
    bool writable = false;
    std::string lastError;
    Credentials probe = sample();
    // At most 100 tries with 50 ms between them, about 5 seconds of waiting. The last error ends
    // up in the skip message.
    for (int i = 0; i < 100 && !writable; ++i) {
        try {
            store->save(probe);
            writable = true;
        } catch (const CredentialStoreError& e) {
            lastError = e.what();
            ::usleep(50 * 1000);
        }
    }
    if (!writable)
        GTEST_SKIP() << "gnome-keyring offered no writable default collection: " << lastError;
    store->remove(probe.deviceId);

    // Capturing starts after the probe, so the log lines checked below belong to the pairing
    // itself.
    test::LogCapture log;
    test::PairingDouble tv({.pin = "7391"});
    Endpoint endpoint{"127.0.0.1", tv.port(), test::PairingDouble::deviceId, "Double"};
    auto attempt = PairingAttempt::start(endpoint, PairingMethod::hap);
    // finish() takes the PIN the double expects and saves the result in the store passed to it.
    // The load below uses a new keyring store, so the seed has made the trip through the daemon.
    Credentials paired = attempt->finish("7391", *store);
    auto loaded = CredentialStore::keyring()->load(endpoint.deviceId);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->seed, paired.seed);
    // The credentials read back must really work: they open an encrypted connection, whose shared
    // secret joins the list of things to search for.
    auto verified = openVerified(endpoint, *loaded);
    EXPECT_TRUE(verified.connection->encrypted());

    logger().flush();
    std::string all;
    for (const auto& line : log.lines())
        all += line + "\n";
    // Shows that the capture did see the pairing. With an empty log the searches below would pass
    // without proving a thing.
    EXPECT_NE(all.find("in the desktop keyring"), std::string::npos);
    for (const std::string& secret : {toHex(paired.seed), toHex(paired.seed, true), toHex(verified.shared),
             toHex(verified.shared, true), std::string("7391")}) {
        // A port such as 47391 contains the PIN's digits, and a match would then be no leak.
        if (secret == "7391" && std::to_string(tv.port()).find(secret) != std::string::npos)
            continue;  // the port is logged
        EXPECT_EQ(all.find(secret), std::string::npos) << "the log holds a secret";
        EXPECT_EQ(test::readFile(Diagnostics::defaultFile()).find(secret), std::string::npos);
    }
    // With the keyring in use, the pairing must not also land in the fallback file.
    EXPECT_FALSE(fs::exists(CredentialStore::defaultFile()));
    CredentialStore::keyring()->remove(endpoint.deviceId);
    EXPECT_FALSE(CredentialStore::keyring()->load(endpoint.deviceId));
}

}  // namespace
}  // namespace telvane::pairing
