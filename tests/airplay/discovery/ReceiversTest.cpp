// TXT parsing, classification, merging, the route menu's model and manual receivers.
#include "common/ReceiverDouble.h"
#include "common/TestSupport.h"
#include "airplay/playback/Passwords.h"
#include "routing/RouteMenu.h"

#include <gtest/gtest.h>

using namespace telvane;
using namespace telvane::airplay;

namespace {

// Builds a record such as discovery would deliver. The port is a fixed nonzero 7000 because
// classify() turns down a record with port 0. The tests here pass protocol 0 with IPv4 addresses
// and 1 with IPv6 ones. A TXT value is optional, so a key can be present without a value.
ServiceRecord record(std::string instance, std::map<std::string, std::optional<std::string>> txt,
    std::string address = "10.0.0.5", int protocol = 0)
{
    ServiceRecord r;
    r.instance = std::move(instance);
    r.address = std::move(address);
    r.protocol = protocol;
    r.port = 7000;
    r.txt = std::move(txt);
    return r;
}

}  // namespace

TEST(Receivers, Features)
{
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // The word after the comma is the high half: "0x1,0x2" gives 0x2 << 32 | 0x1 = 0x200000001.
    // Refused are a missing 0x, no digits, more than eight digits in one word, a comma with
    // nothing behind it, and characters that are not hex.
    for (const auto& c : std::vector<Case>{{"0x20F7", 0x20F7}, {"0x1,0x2", 0x0000000200000001ull},
             {"0x4A7FDFD5,0x3C155FDE", 0x3C155FDE4A7FDFD5ull}, {"0x", std::nullopt}, {"20F7", std::nullopt},
             {"0x123456789", std::nullopt}, {"0x1,", std::nullopt}, {"0xZZ", std::nullopt}}) {
        EXPECT_EQ(Receivers::parseFeatures(c.text), c.value) << c.text;
    }
    // Bits from 32 up come from the second word. Its bits 16 to 19 are the hex digit 5 (binary
    // 0101), so 48 and 50 are set and 49 is clear, which a swap of the two halves would not
    // reproduce.
    auto appleTV = *Receivers::parseFeatures("0x4A7FDFD5,0x3C155FDE");
    for (int bit : {0, 4, 7, 9, 14, 27, 30, 33, 38, 40, 41, 43, 46, 48, 50, 52})
        EXPECT_TRUE((appleTV >> bit) & 1) << bit;
    EXPECT_FALSE((appleTV >> 49) & 1);
}

TEST(Receivers, Classification)
{
    // One advertised TXT map and what classify() must make of it. A reason greys the receiver; a
    // receiver that merely needs pairing has none and stays selectable.
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> txt;
        bool video;
        std::optional<std::string> reason;
        bool password;
        bool pairing = false;  // chosen, it pairs first: not greyed
    };
    // Neighbouring rows differ in the one thing that decides. Flags 0x244 alone ask for pairing,
    // but together with acl=1 the receiver is refused and needsPairing stays false. Video is taken
    // with bit 0, or with bit 49 alone ("0x0,0x20000" is bit 17 of the high word); the HomePod row
    // has neither. Keys ft and sf work like features and flags. Unparsable features still give a
    // receiver, one that takes no video.
    std::vector<Case> cases{
        {"Kodi", {{"features", "0x20F7"}, {"model", "Xbmc,1"}, {"deviceid", "aa:bb:cc:dd:ee:ff"}}, true, std::nullopt,
            false},
        {"Apple TV 4K", {{"features", "0x4A7FDFD5,0x3C155FDE"}, {"flags", "0x244"}, {"model", "AppleTV6,2"}}, true,
            std::nullopt, false, true},
        {"Old Apple TV", {{"features", "0x5A7FFFF7"}, {"model", "AppleTV3,2"}, {"pw", "TRUE"}}, true, std::nullopt, true},
        {"Password flag", {{"ft", "0x1"}, {"sf", "0x80"}}, true, std::nullopt, true},
        {"Pin", {{"features", "0x1"}, {"flags", "0x8"}}, true, std::nullopt, false, true},
        {"AirPlay 2 path", {{"features", "0x1,0x10000"}}, true, std::nullopt, false, true},
        {"Members only, pairing", {{"features", "0x1"}, {"flags", "0x244"}, {"acl", "1"}}, true, Receivers::pairingRefused,
            false},
        {"MacBook", {{"features", "0x4A7FCFD5,0xB8154FDE"}, {"model", "MacBookAir10,1"}}, true, Receivers::refusesURLs,
            false},
        {"HomePod", {{"features", "0x4A7FCA00,0xBC354BD0"}, {"model", "AudioAccessory5,1"}}, false, std::nullopt, false},
        {"Members only", {{"features", "0x1"}, {"acl", "1"}}, true, Receivers::pairingRefused, false},
        {"Current user", {{"features", "0x1"}, {"act", "2"}}, true, Receivers::currentUserOnly, false},
        {"Broken features", {{"features", "garbage"}}, false, std::nullopt, false},
        {"Video V2 only", {{"features", "0x0,0x20000"}}, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto receiver = Receivers::classify(record(c.name, c.txt));
        ASSERT_TRUE(receiver);
        EXPECT_EQ(receiver->takesVideo, c.video);
        // The reason is compared only for receivers that take video, so the table's nullopt for
        // the others promises nothing.
        if (c.video) {
            EXPECT_EQ(receiver->unavailableReason, c.reason);
        }
        EXPECT_EQ(receiver->needsPassword, c.password);
        EXPECT_EQ(receiver->needsPairing, c.pairing);
    }
    // The id is the deviceid in upper case, so the same device matches however it writes its
    // address. Without a deviceid the instance name serves as id.
    auto kodi = Receivers::classify(record("Kodi", {{"deviceid", "aa:bb:cc:dd:ee:ff"}, {"features", "0x20F7"}}));
    EXPECT_EQ(kodi->id, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(Receivers::classify(record("NoID", {{"features", "0x1"}}))->id, "NoID");
    auto unreachable = record("Nowhere", {{"features", "0x1"}});
    // Port 0 leaves nothing to connect to, so classify() returns no receiver at all instead of a
    // greyed one.
    unreachable.port = 0;
    EXPECT_FALSE(Receivers::classify(unreachable));
}

TEST(Receivers, MergeByDeviceIDPreferringIPv4AndOrder)
{
    std::map<std::string, std::optional<std::string>> kodi{{"deviceid", "AA:00:00:00:00:01"}, {"features", "0x20F7"}};
    // Three of the six records share one deviceid and collapse into one receiver, leaving four.
    // The IPv4 address stands between two IPv6 ones, so taking simply the first or the last record
    // would fail.
    auto merged = Receivers::merge({
        record("Kodi", kodi, "fe80::1%eth0", 1),
        record("Kodi", kodi, "192.168.1.9", 0),
        record("Kodi", kodi, "2001:db8::9", 1),
        record("Bedroom", {{"deviceid", "AA:00:00:00:00:02"}, {"features", "0x1"}, {"acl", "1"}}),
        record("attic speaker", {{"deviceid", "AA:00:00:00:00:03"}, {"features", "0x400"}}),
        record("Living Room", {{"deviceid", "AA:00:00:00:00:04"}, {"features", "0x1"}}),
    });
    // ASSERT, because the indexing below would run past the end of a shorter vector.
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[0].name, "Kodi");
    EXPECT_EQ(merged[0].endpoint.host, "192.168.1.9");
    EXPECT_EQ(merged[1].name, "Living Room");
    EXPECT_EQ(merged[2].name, "Bedroom") << "greyed after the ones that can be chosen";
    EXPECT_EQ(merged[3].name, "attic speaker") << "speakers last";
}

TEST(Receivers, ManualHostPortFromServerInfo)
{
    test::ReceiverDouble tv;
    auto endpoint = parseEndpoint(tv.hostPort());
    ASSERT_TRUE(endpoint);
    std::string error;
    // The probe asks the running double over the network, so the id and model below come from its
    // answer and not from a TXT record. On failure the error text explains why.
    auto receiver = probeReceiver(*endpoint, 5, error);
    ASSERT_TRUE(receiver) << error;
    EXPECT_TRUE(receiver->takesVideo);
    EXPECT_TRUE(receiver->selectable());
    EXPECT_EQ(receiver->id, "02:00:00:00:00:01");
    EXPECT_EQ(receiver->model, "Double,1");

    // Ports must be numbers from 1 to 65535, so 0 and 70000 fail, as do a missing and an empty
    // port. A bracketed IPv6 address needs a port too.
    for (const char* bad : {"", "host", "1.2.3.4:", "1.2.3.4:0", "1.2.3.4:70000", "[::1]", "a:b:c"})
        EXPECT_FALSE(parseEndpoint(bad)) << bad;
    // text() puts the brackets back; without them the address's own colons would run into the
    // port.
    EXPECT_EQ(parseEndpoint("[::1]:7000")->text(), "[::1]:7000");
}

using RouteMenuTest = test::MainThreadTest;

TEST_F(RouteMenuTest, ListsThisComputerThenReceivers)
{
    auto context = OutputContext::make();
    // With no discovery object, the list holds this computer plus what addManual() brings in.
    RouteMenu menu(nullptr, context, {});
    int changes = 0;
    Subscription s = menu.observe([&] { ++changes; });
    ASSERT_EQ(menu.entries().size(), 1u);
    EXPECT_EQ(menu.entries()[0].title, "This Computer");
    EXPECT_TRUE(menu.entries()[0].selected);

    DiscoveredReceiver tv;
    tv.name = "Living Room";
    tv.id = "AA:00:00:00:00:04";
    tv.endpoint = {"127.0.0.1", 7000};
    tv.takesVideo = true;
    tv.needsPassword = true;
    // The copies start with every field of tv, so each sets its own id: the menu keeps one device
    // per receiver, as the second addManual(tv) below shows.
    DiscoveredReceiver paired = tv;
    paired.name = "Bedroom";
    paired.id = "AA:00:00:00:00:02";
    paired.needsPassword = false;
    paired.unavailableReason = Receivers::pairingRefused;
    DiscoveredReceiver speaker = tv;
    speaker.name = "Speaker";
    speaker.id = "AA:00:00:00:00:03";
    speaker.takesVideo = false;
    // The selectable receiver is added last yet must be listed first, so the order cannot come
    // from the order of adding.
    menu.addManual(paired);
    menu.addManual(speaker);
    menu.addManual(tv);

    ASSERT_EQ(menu.entries().size(), 3u) << "speakers are not listed";
    EXPECT_EQ(menu.entries()[1].title, "Living Room");
    EXPECT_TRUE(menu.entries()[1].locked);
    EXPECT_EQ(menu.entries()[2].title, "Bedroom");
    EXPECT_FALSE(menu.entries()[2].enabled);
    EXPECT_EQ(menu.entries()[2].reason, Receivers::pairingRefused);

    // A refused choice must also leave the context alone: a null device means playback stays on
    // this computer.
    EXPECT_FALSE(menu.choose(2)) << "a greyed entry cannot be chosen";
    EXPECT_EQ(context->device(), nullptr);
    ASSERT_TRUE(menu.choose(1));
    EXPECT_EQ(context->device(), menu.entries()[1].device);
    EXPECT_TRUE(menu.entries()[1].selected);
    EXPECT_FALSE(menu.entries()[0].selected);
    EXPECT_EQ(Runtime::asText(Runtime::call(*context->device(), "deviceName")), "Living Room");
    EXPECT_EQ(Runtime::asText(Runtime::call(*context->device(), "deviceID")), "AA:00:00:00:00:04");
    // Kept before tv is added again, so that a rebuilt device object would show up as a different
    // pointer.
    auto same = menu.entries()[1].device;
    menu.addManual(tv);
    EXPECT_EQ(menu.entries()[1].device, same) << "one device object per receiver";
    ASSERT_TRUE(menu.choose(0));
    EXPECT_EQ(context->device(), nullptr);
    EXPECT_GT(changes, 0);

    // A receiver that answered 404 to /play stays greyed.
    Receivers::markRefusesURLs(tv.id);
    // The mark is kept by receiver id outside the menu; tv itself still has no unavailableReason.
    // Adding it again makes the menu apply the mark. Bedroom is greyed for another reason, so the
    // reason check also proves that the last entry is Living Room.
    menu.addManual(tv);
    EXPECT_FALSE(menu.entries().back().enabled);
    EXPECT_EQ(menu.entries().back().reason, Receivers::refusesURLs);
}

TEST(Passwords, FilePromptGivesUpAfterARefusal)
{
    test::TempDir dir;
    auto file = dir.write("password", "s3cret\nignored\n");
    // The prompt answers with the file's first line only. The request's last field is true on the
    // second ask, and then the answer is nullopt: the file would only yield the same password
    // again.
    FilePasswordPrompt prompt(file);
    std::optional<std::string> first, second;
    prompt.ask({"TV", "id", false}, [&](auto answer) { first = answer; });
    prompt.ask({"TV", "id", true}, [&](auto answer) { second = answer; });
    EXPECT_EQ(first, "s3cret");
    EXPECT_EQ(second, std::nullopt);
    FilePasswordPrompt missing(dir / "missing");
    // Starts with a value, so the check passes only if the callback really ran and delivered
    // nullopt.
    std::optional<std::string> none = "x";
    missing.ask({"TV", "id", false}, [&](auto answer) { none = answer; });
    EXPECT_EQ(none, std::nullopt);
}

TEST_F(RouteMenuTest, WithoutAvahiDaemonOneLineAndNoDevices)
{
    test::TempDir dir;
    // Copied into a string, since setenv() may invalidate the pointer getenv() returned. It is put
    // back at the end for the tests that follow.
    std::string old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS") ? std::getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    test::LogCapture log;
    {
        auto discovery = Discovery::start();
        // The condition never holds, so this runs the scheduler for the whole time limit and gives
        // discovery the chance to log more than once.
        scheduler.runUntil([] { return false; }, 0.5);
        EXPECT_FALSE(discovery->daemonRunning());
        EXPECT_TRUE(discovery->receivers().empty());
        RouteMenu menu(discovery, OutputContext::make(), {});
        EXPECT_EQ(menu.entries().size(), 1u) << "only this computer";
    }
    logger().flush();
    // Counted after the scope above has ended, so lines logged while discovery shuts down are
    // included.
    int lines = 0;
    for (const auto& line : log.lines())
        lines += line.find("no Avahi") != std::string::npos;
    EXPECT_EQ(lines, 1);
    if (old.empty())
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old.c_str(), 1);
}

TEST(Passwords, KeyringWithoutSecretServiceKeepsNothingAndWritesNoFile)
{
    // This process has no session bus of its own (a private one would need a keyring daemon).
    std::string old = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Counts regular files under the test root except the log, which may appear or grow at any
    // time. The difference before and after then shows a password file wherever it was written.
    auto files = [] {
        logger().flush();
        int count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(test::isolatedRoot()))
            count += entry.path().filename() != "telvane.log" && entry.is_regular_file();
        return count;
    };
    int before = files();
    auto store = keyringPasswordStore();
    // With no secret service, saving and forgetting must do nothing without throwing, and the
    // lookup finds nothing.
    store->save("AA:00:00:00:00:09", "TV", "s3cret");
    EXPECT_EQ(store->lookup("AA:00:00:00:00:09"), std::nullopt);
    store->forget("AA:00:00:00:00:09");
    EXPECT_EQ(files(), before) << "no password file anywhere";
    if (!old.empty())
        ::setenv("DBUS_SESSION_BUS_ADDRESS", old.c_str(), 1);
}

TEST_F(RouteMenuTest, AReceiverThatAskedForAPasswordGetsALock)
{
    // The double demands a password that the receiver entry below does not announce, so the menu
    // can learn of it only from a failed playback.
    test::ReceiverDouble tv({.duration = 30, .password = "s3cret"});
    DiscoveredReceiver receiver;
    receiver.name = "Kodi";
    receiver.id = "AA:00:00:00:00:77";
    receiver.endpoint = {"127.0.0.1", tv.port()};
    receiver.takesVideo = true;
    auto context = OutputContext::make();
    AirPlayDevice::Environment environment;
    environment.timing.serveAfterEnd = 0.1;
    RouteMenu menu(nullptr, context, environment);
    menu.addManual(receiver);
    ASSERT_EQ(menu.entries().size(), 2u);
    EXPECT_FALSE(menu.entries()[1].locked);
    ASSERT_TRUE(menu.choose(1));

    test::TempDir dir;
    // The file is no real movie; the session ends at the password request before its content
    // matters.
    auto playback = context->device()->startPlayback(dir.write("movie.mp4", "bytes"), 0);
    std::optional<ExternalPlayback::End> end;
    Subscription s = playback->observeEnd([&](const auto& e) { end = e; });
    ASSERT_TRUE(scheduler.runUntil([&] { return end.has_value(); }, 15));
    EXPECT_EQ(end->message, "Kodi needs its AirPlay password.") << "no prompt: the session ends";
    EXPECT_TRUE(menu.entries()[1].locked);
    // The test drops its own hold on the playback first, then waits for the workers to finish, so
    // none runs on into the next test.
    playback.reset();
    EXPECT_TRUE(VideoSession::waitForWorkers(20));
}
