// The update checker against a loopback feed server: every kind of feed answer, development
// builds that never start, the daily automatic check, and canCheckForUpdates on virtual time.
#include "common/TestSupport.h"
#include "support/LoopbackHttpServer.h"

#include "support/Updater.h"
#include "support/VersionNumber.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

// Passed to posix_spawnp below, so that the openssl processes run with this process's environment.
extern char** environ;

namespace telvane {
namespace {

using test::LoopbackHttpServer;
using Response = LoopbackHttpServer::Response;

TEST(VersionNumberTest, ComparesPartByPartAsNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        // 1, -1 or 0 as a is newer, older or equal; nullopt when the two cannot be compared
        // because one is not a version number.
        std::optional<int> order;
    };
    // Parts compare as numbers, so 10 beats 9 and 01 equals 1, and a missing part counts as 0. The
    // 30-digit pair differs only in its last digit and fits no built-in integer, so converting the
    // parts to integers would break that row.
    const Case cases[] = {
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"1.0", "1", 0},
        {"1.0.1", "1", 1},
        {"2", "1.99.99", 1},
        {"01.2", "1.2", 0},
        {"123456789012345678901234567890", "123456789012345678901234567889", 1},
        {"1.2-beta", "1.2", std::nullopt},
        {"v1.2", "1.2", std::nullopt},
        {"1..2", "1.2", std::nullopt},
        {"1.", "1", std::nullopt},
        {"", "1", std::nullopt},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15", "1", std::nullopt},  // longer than a version may be
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionNumber::compare(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// Builds a feed by plain concatenation. Nothing is escaped, so an argument with a quote or a
// backslash would change the JSON itself. The extra "later" key checks that a feed may carry
// members the check does not know.
std::string feed(const std::string& version, const std::string& date = "2027-03-01",
    const std::string& url = "https://telvane.example/releases")
{
    return R"({"version": ")" + version + R"(", "date": ")" + date + R"(", "notes": "Two TVs at once.", "url": ")" +
        url + R"(", "later": [1, 2]})";
}

// The location goes out as given: "/newer" is relative and stays on the loopback server, while a
// full address leads away from it.
Response redirect(const std::string& location) { return {302, {{"Location", location}}, ""}; }

// libcurl and the libraries it brings are loaded by the first download, not at start (each test
// runs in a process of its own).
TEST(UpdateCheckTest, LibcurlIsLoadedOnlyWhenFirstUsed)
{
    auto loaded = [] {
        // RTLD_NOLOAD gives a handle only if the library is already in the process and loads
        // nothing itself. A successful call still takes a reference, which dlclose gives back.
        void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            ::dlclose(handle);
        return handle != nullptr;
    };
    // The order matters: this look has to come before any use of Fetch, because even the address
    // test below brings libcurl in.
    EXPECT_FALSE(loaded());
    EXPECT_TRUE(Fetch::isLoopbackAddress("http://127.0.0.1:8080/feed.json"));
    EXPECT_FALSE(Fetch::isLoopbackAddress("https://example.com/feed.json"));
    EXPECT_TRUE(loaded());
}

// Every answer a feed server can give, through the whole check as a worker runs it.
TEST(UpdateCheckTest, EveryKindOfFeedGivesItsResult)
{
    // Blanks of twice the 1 MB limit, so the size is what ends the check, before any parsing.
    const std::string huge(2 * 1024 * 1024, ' ');
    // The last two flags of a response are contentLength and hang. "/slow" sets hang, so its
    // request is read and left without an answer. "/huge-unannounced" clears contentLength, so the
    // limit has to be applied to the bytes as they arrive, not to a header. "/equal" adds a zero
    // part to 1.9.2, which must not make it newer.
    LoopbackHttpServer server({
        {"/newer", {200, {}, feed("1.10.0")}},
        {"/equal", {200, {}, feed("1.9.2.0")}},
        {"/older", {200, {}, feed("1.9.1")}},
        {"/moved", redirect("/newer")},
        {"/malformed", {200, {}, R"({"version": "1.10.0",)"}},
        {"/not-utf8", {200, {}, "{\"version\": \"1.10\", \"notes\": \"\xff\"}"}},
        {"/array", {200, {}, R"(["1.10.0"])"}},
        {"/number", {200, {}, R"({"version": 1.1, "date": "2027-03-01", "notes": "", "url": "https://t.example"})"}},
        {"/no-notes", {200, {}, R"({"version": "1.10", "date": "2027-03-01", "url": "https://t.example"})"}},
        {"/not-a-version", {200, {}, feed("1.10.0-beta")}},
        {"/bad-date", {200, {}, feed("1.10.0", "March")}},
        {"/script-page", {200, {}, feed("1.10.0", "2027-03-01", "javascript:alert(1)")}},
        {"/slow", {200, {}, "", true, true}},
        {"/huge", {200, {}, huge}},
        {"/huge-unannounced", {200, {}, huge, false}},
        {"/to-http", redirect("http://telvane.invalid/feed.json")},
        {"/loop", redirect("/loop")},
        {"/gone", {404, {}, "no feed here"}},
    });
    LoopbackHttpServer::ClosedPort closed;
    // Speaks TLS to the plain HTTP server, so the handshake fails before any feed can be read.
    std::string tlsToPlain = "https://127.0.0.1:" + std::to_string(server.port()) + "/newer";

    // The order must match the alternatives of Result::outcome, since the loop compares index()
    // with the enumerator's number. With upToDate at 0, available is 1 and failed is 2.
    enum Kind { upToDate, available, failed };
    struct Case {
        std::string name;
        std::string url;
        Kind kind;
        std::string message;  // a part of Result::message()
    };
    // The .invalid domain is reserved and does not resolve. Both rows that use it expect a message
    // about https, not one about an unreachable server, so the address has to be refused before a
    // connection is tried.
    const Case cases[] = {
        {"newer", server.url("/newer"), available, "It was released on 2027-03-01. You have 1.9.2."},
        {"equal", server.url("/equal"), upToDate, "Telvane 1.9.2 is the newest version."},
        {"older", server.url("/older"), upToDate, "Telvane 1.9.2 is the newest version."},
        {"redirect on loopback", server.url("/moved"), available, "You have 1.9.2."},
        {"malformed", server.url("/malformed"), failed, "The update feed is not valid JSON."},
        {"not UTF-8", server.url("/not-utf8"), failed, "The update feed is not valid JSON."},
        {"array", server.url("/array"), failed, "The update feed is not a JSON object."},
        {"number version", server.url("/number"), failed, "The update feed has no \"version\" text."},
        {"no notes", server.url("/no-notes"), failed, "The update feed has no \"notes\" text."},
        {"not a version", server.url("/not-a-version"), failed,
            "The update feed's version \"1.10.0-beta\" is not a version number."},
        {"bad date", server.url("/bad-date"), failed, "The update feed's date \"March\" is not a date"},
        {"page not https", server.url("/script-page"), failed, "release page is not an https address"},
        {"slow", server.url("/slow"), failed, "The update server did not answer in time."},
        {"huge", server.url("/huge"), failed, "The update feed is larger than 1 MB."},
        {"huge, no length", server.url("/huge-unannounced"), failed, "The update feed is larger than 1 MB."},
        {"redirect to http", server.url("/to-http"), failed, "redirected to an address that is not https"},
        {"redirect loop", server.url("/loop"), failed, "The update server redirected too many times."},
        {"status 404", server.url("/gone"), failed, "The update server answered with HTTP status 404."},
        {"unreachable", closed.url("/feed.json"), failed, "The update server could not be reached"},
        {"https to a plain server", tlsToPlain, failed, "A secure connection to the update server could not be made"},
        {"plain http off loopback", "http://telvane.invalid/feed.json", failed,
            "The update feed address is not an https address."},
    };
    // Only the time-out is changed. The rows about size rely on the default limit, which their
    // message gives as 1 MB.
    Fetch::Limits limits;
    limits.timeout = 0.5;  // the slow server never answers
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check runs on this thread and reports failures as a Result, not as an exception. The
        // empty last argument is a token that no one can stop.
        Updater::Result result = Updater::check(c.url, "1.9.2", limits, {});
        EXPECT_EQ(result.outcome.index(), static_cast<std::size_t>(c.kind)) << result.message();
        EXPECT_NE(result.message().find(c.message), std::string::npos) << result.message();
        if (c.kind == available) {
            // An assertion rather than an expectation, because the next check dereferences the
            // release.
            ASSERT_TRUE(result.release());
            EXPECT_EQ(*result.release(),
                (Updater::Release{"1.10.0", "2027-03-01", "Two TVs at once.", "https://telvane.example/releases"}));
            EXPECT_EQ(result.title(), "Telvane 1.10.0 is available");
        } else {
            EXPECT_FALSE(result.release());
            EXPECT_EQ(result.title(), c.kind == upToDate ? "You're up to date" : "Telvane could not check for updates");
        }
    }
}

TEST(UpdateCheckTest, AStopRequestEndsACheckAtOnce)
{
    LoopbackHttpServer server({{"/slow", {200, {}, "", true, true}}});
    Fetch::Limits limits;
    limits.timeout = 120;  // a stop that is not seen would end as a time-out after this
    std::stop_source stop;
    // The check blocks, so it needs a thread of its own. The lambda holds references to the
    // server, the limits and the stop source. The future is declared after them and its destructor
    // waits for the thread, so they outlive the check even if the test ends early.
    auto checking = std::async(
        std::launch::async, [&] { return Updater::check(server.url("/slow"), "1.0", limits, stop.get_token()); });
    // Waits until the server has read the request, so that the stop meets a check waiting for its
    // answer and not one that has yet to connect.
    while (server.requests() == 0)
        std::this_thread::yield();
    stop.request_stop();
    // get() rethrows here what the check threw on its own thread: a stop ends in an exception, not
    // in a failed Result.
    EXPECT_THROW(checking.get(), CancellationError);
}

// `openssl s_server` on a loopback port with a certificate that nobody vouches for.
class SelfSignedServer {
public:
    // Makes the key and certificate, starts the server on them and returns once its port is known.
    // If a step fails, port stays 0, which the test has to check before it connects.
    explicit SelfSignedServer(const std::filesystem::path& folder)
    {
        std::string key = (folder / "key.pem").string(), certificate = (folder / "certificate.pem").string();
        // -nodes leaves the key without a passphrase, so nothing prompts for one. The
        // subjectAltName matches the address the test connects to, which leaves the unknown issuer
        // as the reason to refuse the certificate.
        pid_t maker = start({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes", "-keyout", key, "-out", certificate, "-days", "1", "-subj", "/CN=127.0.0.1",
                                "-addext", "subjectAltName=IP:127.0.0.1"},
            nullptr);
        int status = 0;
        ::waitpid(maker, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "openssl req failed";
        int out = -1;
        // Port 0 lets the system choose a free port, so the number can only be learned from what
        // the server prints.
        server_ = start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", certificate, "-key", key, "-www"},
            &out);
        // It says "ACCEPT 127.0.0.1:PORT" once it listens.
        std::string said;
        char buffer[256];
        // Reads until a newline follows "ACCEPT". Before the word arrives the inner find gives
        // npos, and searching from there finds nothing, so the loop goes on. Waiting for the
        // newline avoids taking half a port number from a short read.
        while (said.find('\n', said.find("ACCEPT")) == std::string::npos) {
            ssize_t n = ::read(out, buffer, sizeof buffer);
            // End of file or an error: the server ended before it listened, and port keeps its 0.
            if (n <= 0)
                break;
            said.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out);
        // The searched text is 17 characters long, so the port starts at that offset. stoi stops
        // at the first character that is not a digit.
        auto at = said.find("ACCEPT 127.0.0.1:");
        if (at != std::string::npos)
            port = std::stoi(said.substr(at + 17));
    }
    // Ends the server and reaps it. server_ is a real process id here because start() aborts when
    // it cannot spawn; with -1, kill would signal every process it may.
    ~SelfSignedServer()
    {
        ::kill(server_, SIGTERM);
        ::waitpid(server_, nullptr, 0);
    }
    int port = 0;

private:
    // Starts a program found through PATH and returns its process id, which the caller must wait
    // for. With output set, the child's standard output goes into a pipe whose read end the caller
    // then owns and closes. With null the child shares this process's standard output.
    static pid_t start(std::vector<std::string> arguments, int* output)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipe[2] = {-1, -1};
        if (output) {
            // Close-on-exec keeps the pipe's own descriptors out of spawned programs. The copy
            // that dup2 makes as standard output does not carry the flag, so it stays open in the
            // child.
            if (::pipe2(pipe, O_CLOEXEC) != 0)
                std::abort();
            posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The pointers lead into the strings of arguments, which is a copy owned by this call and
        // must not change until the spawn returns. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up its write end. While it was open, a server that died early would not
        // show as end of file, and the reading loop in the constructor would hang.
        if (output) {
            ::close(pipe[1]);
            *output = pipe[0];
        }
        return pid;
    }
    pid_t server_ = -1;
};

TEST(UpdateCheckTest, ACertificateThatCannotBeVerifiedIsRefused)
{
    // Declared before the server, so the folder with the key and certificate is removed only after
    // the server has ended.
    test::TempDir folder;
    SelfSignedServer server(folder.path());
    ASSERT_NE(server.port, 0);
    // Were the certificate taken, the server's HTML status page would fail as "not valid JSON".
    Updater::Result result = Updater::check("https://127.0.0.1:" + std::to_string(server.port) + "/", "1.0", {}, {});
    EXPECT_EQ(result.message(), "The update server's certificate could not be verified.");
}

// A defaults store in memory that counts its writes.
class MemoryDefaults final : public Defaults {
public:
    std::optional<DefaultsValue> objectForKey(std::string_view key) const override
    {
        auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    void setObject(DefaultsValue value, std::string_view key) override
    {
        // Counts calls, not changes: storing an equal value, or removing a key that is absent, is
        // a write too. Zero therefore means that nothing tried to write.
        ++writes;
        values.insert_or_assign(std::string(key), std::move(value));
    }
    void removeObject(std::string_view key) override
    {
        ++writes;
        values.erase(std::string(key));
    }
    bool synchronize() override { return true; }
    DefaultsDictionary dictionaryRepresentation() const override { return values; }

    DefaultsDictionary values;
    int writes = 0;
};

// Gives each test a feed server, a defaults store, a network switch and a wall clock of its own.
// The updaters point back into these members, so a test must not let one outlive the fixture.
class UpdaterTest : public test::MainThreadTest {
protected:
    UpdaterTest()
        : server({{"/newer", {200, {}, feed("2.0")}}, {"/same", {200, {}, feed("1.4")}},
              {"/broken", {200, {}, "not json"}}})
    {
    }

    std::shared_ptr<Updater> make(const std::string& path, std::string version = "1.4")
    {
        Updater::Configuration configuration;
        configuration.version = std::move(version);
        // An empty path means no feed, one that starts with "http" is used as it is, and any other
        // is taken as a path on the loopback server.
        configuration.feed = path.empty() ? "" : path.rfind("http", 0) == 0 ? path : server.url(path);
        configuration.defaults = &defaults;
        // The network and the clock are read through the fixture at each call, so a test can
        // change them under a running updater.
        configuration.networkReachable = [this] { return reachable; };
        configuration.wallClock = [this] { return wall; };
        return Updater::make(std::move(configuration));
    }

    // Waits for the check that is running to end.
    void finishCheck(Updater& updater)
    {
        // Relies on canCheckForUpdates being false during a check. With no check running and the
        // network up it is true already and there is nothing to wait for. The network must be
        // reachable, or the value would not come back.
        ASSERT_TRUE(scheduler.runUntil([&] { return updater.canCheckForUpdates.get(); }));
    }

    LoopbackHttpServer server;
    MemoryDefaults defaults;
    bool reachable = true;
    // Moves only when a test changes it. Advancing the scheduler leaves it alone, so a test that
    // wants a day to pass has to move it as well.
    double wall = 1'800'000'000;
};

TEST_F(UpdaterTest, DevelopmentBuildsNeverStart)
{
    struct Case {
        const char* name;
        std::string version;
        std::string feed;
    };
    const Case cases[] = {
        {"version 0.0.0", "0.0.0", "/newer"},
        {"no version", "", "/newer"},
        {"a version that is no version", "1.4-dev", "/newer"},
        {"no feed", "1.4", ""},
        {"a feed over plain http", "1.4", "http://telvane.invalid/feed.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto updater = make(c.feed, c.version);
        int notified = 0;
        Subscription counting = updater->canCheckForUpdates.observe([&] { ++notified; });
        scheduler.runUntilIdle();
        // Twice the automatic interval, so a check that had been scheduled would have come due.
        scheduler.advance(2 * Updater::automaticInterval);
        EXPECT_FALSE(updater->hasController());
        EXPECT_FALSE(updater->canCheckForUpdates);
        // A refusal is the false return alone. The callback must stay silent, and the scheduler
        // runs once more below to bring out a late call.
        EXPECT_FALSE(updater->checkForUpdates([](const Updater::Result&) { ADD_FAILURE() << "checked"; }));
        scheduler.runUntilIdle();
        EXPECT_EQ(notified, 0);
    }
    // Outside the loop, so that the counts cover all the cases together.
    EXPECT_EQ(server.requests(), 0);
    EXPECT_EQ(defaults.writes, 0);
    EXPECT_TRUE(Updater::isDevelopmentBuild("1.0", ""));
    EXPECT_FALSE(Updater::isDevelopmentBuild("1.0", "https://telvane.example/feed.json"));
}

TEST_F(UpdaterTest, ChecksAtLaunchAnnouncesANewerReleaseAndRemembersTheDay)
{
    auto updater = make("/newer");
    EXPECT_TRUE(updater->hasController());
    EXPECT_FALSE(updater->canCheckForUpdates);  // until the first look at the network
    std::vector<bool> seen;
    // Observers are told that the value changed but not what it is, so this one reads it and
    // records each step.
    Subscription watching = updater->canCheckForUpdates.observe([&] { seen.push_back(updater->canCheckForUpdates); });
    scheduler.runUntilIdle();
    finishCheck(*updater);
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(seen, std::vector<bool>{true});  // false while checking was the value already
    ASSERT_TRUE(updater->announcedRelease.get());
    EXPECT_EQ(updater->announcedRelease->value().version, "2.0");
    // Compares the whole store, so a second key written beside the time of the check would fail
    // too.
    EXPECT_EQ(defaults.values, (DefaultsDictionary{{"lastUpdateCheck", wall}}));

    // Later polls within the day do not check again, even in a new process.
    scheduler.advance(10 * Updater::pollInterval);
    {
        // Stands for a new process: it shares only the defaults with the first updater, so the
        // stored time is what keeps it from checking. It ends with this block and cannot add a
        // request to the later count.
        auto next = make("/newer");
        scheduler.advance(10 * Updater::pollInterval);
        EXPECT_TRUE(next->canCheckForUpdates);
    }
    EXPECT_EQ(server.requests(), 1);

    // A day later the running one checks again, once.
    wall += Updater::automaticInterval;
    // One poll is enough to see that a full interval lies between the stored time and the wall
    // clock.
    scheduler.advance(Updater::pollInterval);
    finishCheck(*updater);
    EXPECT_EQ(server.requests(), 2);
}

TEST_F(UpdaterTest, CanCheckFollowsTheNetworkAndTellsOnlyOfChanges)
{
    defaults.setDouble(wall - 3600, Updater::lastCheckKey);  // checked an hour ago: no automatic check
    auto updater = make("/same");
    std::vector<bool> seen;
    Subscription watching = updater->canCheckForUpdates.observe([&] { seen.push_back(updater->canCheckForUpdates); });
    scheduler.runUntilIdle();
    reachable = false;
    scheduler.advance(Updater::pollInterval);
    scheduler.advance(Updater::pollInterval);  // the same answer again: nobody is told
    EXPECT_FALSE(updater->checkForUpdates([](const Updater::Result&) { ADD_FAILURE() << "checked offline"; }));
    reachable = true;
    scheduler.advance(Updater::pollInterval);
    scheduler.advance(Updater::pollInterval);
    // The first look at the network gives true, the first poll offline false and the first poll
    // back online true. The second poll of each pair adds nothing.
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(UpdaterTest, AUserCheckDeliversItsResultAndBlocksASecondOne)
{
    defaults.setDouble(wall - 3600, Updater::lastCheckKey);
    defaults.writes = 0;
    auto updater = make("/same");
    scheduler.runUntilIdle();
    std::optional<Updater::Result> result;
    ASSERT_TRUE(updater->checkForUpdates([&](const Updater::Result& r) { result = r; }));
    EXPECT_FALSE(updater->canCheckForUpdates);
    EXPECT_FALSE(updater->checkForUpdates([](const Updater::Result&) { ADD_FAILURE() << "two at once"; }));
    finishCheck(*updater);
    // The result must have been delivered by the time canCheckForUpdates is true again, as
    // finishCheck waits for nothing else.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->title(), "You're up to date");
    EXPECT_EQ(result->message(), "Telvane 1.4 is the newest version.");
    EXPECT_FALSE(updater->announcedRelease.get());  // the dialog shows it, not an announcement
    // A check the user asked for counts as the day's check: the time from an hour ago is replaced
    // by the present one.
    EXPECT_EQ(defaults.values, (DefaultsDictionary{{"lastUpdateCheck", wall}}));
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(UpdaterTest, AFailedCheckWritesNothingAndIsRetriedAnHourLater)
{
    // Set up before the updater, so that it is in place when the automatic check logs its failure.
    test::LogCapture log;
    auto updater = make("/broken");
    scheduler.runUntilIdle();
    finishCheck(*updater);
    EXPECT_EQ(server.requests(), 1);
    // A failure leaves no time behind, so it does not pass for the day's check.
    EXPECT_EQ(defaults.writes, 0);
    EXPECT_FALSE(updater->announcedRelease.get());
    logger().flush();
    EXPECT_TRUE(log.contains("error: updates: automatic check failed: The update feed is not valid JSON."));

    // Stops one poll short of the retry interval, where no second request may show; the next poll
    // completes it. The wall clock stands still throughout, so the wait is measured on the
    // scheduler's time.
    scheduler.advance(Updater::retryInterval - Updater::pollInterval);
    EXPECT_EQ(server.requests(), 1);
    scheduler.advance(Updater::pollInterval);
    finishCheck(*updater);
    EXPECT_EQ(server.requests(), 2);
    EXPECT_EQ(defaults.writes, 0);
}

}  // namespace
}  // namespace telvane
