// Discovery on a private avahi-daemon: a receiver appears with its TXT classified, and goes
// away with its record. Kodi's own record is there too.
#include "common/KodiReceiver.h"
#include "common/TestSupport.h"
#include "airplay/discovery/Discovery.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace telvane;
using namespace telvane::airplay;

namespace {

// Publishes a made-up AirPlay record through the private daemon that comes with the shared Kodi,
// and checks how Discovery lists, classifies and drops it. SetUp points this process at the
// private system bus, which has to happen before the test starts Discovery. The test then runs the
// main-thread scheduler in bounded waits until the receiver list shows what it expects.
class DiscoveryTest : public test::MainThreadTest {
protected:
    void SetUp() override
    {
        std::string why;
        kodi = test::KodiReceiver::shared(why);
        if (!kodi)
            GTEST_SKIP() << why;
        if (kodi->systemBus().empty())
            GTEST_SKIP() << "no avahi-daemon and dbus-daemon for a private mDNS (scripts/packages-run.txt, packages-test.txt)";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kodi->systemBus().c_str(), 1);
    }
    // Searches the current list afresh on each call. Null means that no receiver has the name
    // right now, so the same lookup serves to wait for the arrival and for the departure.
    static const DiscoveredReceiver* named(const Discovery& discovery, const std::string& name)
    {
        for (const auto& receiver : discovery.receivers())
            if (receiver.name == name)
                return &receiver;
        return nullptr;
    }
    test::KodiReceiver* kodi = nullptr;
};

}  // namespace

TEST_F(DiscoveryTest, FindsClassifiesAndForgets)
{
    pid_t publisher = kodi->startHelper({"avahi-publish", "-s", "Telvane Test TV", "_airplay._tcp", "7123",
                                            "deviceid=02:aa:bb:cc:dd:ee", "features=0x5A7FFFF7,0x1E", "model=AppleTV3,2",
                                            "pw=true", "srcvers=220.68"},
        "publish");
    ASSERT_GT(publisher, 0);
    auto discovery = Discovery::start();
    int changes = 0;
    Subscription s = discovery->observe([&] { ++changes; });
    ASSERT_TRUE(scheduler.runUntil([&] { return named(*discovery, "Telvane Test TV") != nullptr; }, 20));
    EXPECT_TRUE(discovery->daemonRunning());
    const DiscoveredReceiver* tv = named(*discovery, "Telvane Test TV");
    // The record was published with its id in lower case, and Discovery hands it out in upper
    // case.
    EXPECT_EQ(tv->id, "02:AA:BB:CC:DD:EE");
    EXPECT_EQ(tv->endpoint.port, 7123);
    EXPECT_EQ(tv->endpoint.host, "127.0.0.1") << "IPv4 on loopback";
    EXPECT_TRUE(tv->takesVideo);
    EXPECT_TRUE(tv->needsPassword);
    EXPECT_TRUE(tv->selectable());
    EXPECT_EQ(tv->model, "AppleTV3,2");

    // Kodi's own record is recognised by its port, not by a name.
    ASSERT_TRUE(scheduler.runUntil(
        [&] {
            for (const auto& receiver : discovery->receivers())
                if (receiver.endpoint.port == test::KodiReceiver::airPlayPort)
                    return true;
            return false;
        },
        20));

    test::KodiReceiver::stopHelper(publisher);
    EXPECT_TRUE(scheduler.runUntil([&] { return named(*discovery, "Telvane Test TV") == nullptr; }, 20))
        << "the device goes with its record";
    // One change for the arrival and one for the departure; Kodi's record can add more, hence a
    // lower bound.
    EXPECT_GE(changes, 2);
}
