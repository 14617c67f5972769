// The stage-2 double announced on the private avahi-daemon as an Apple TV that wants pairing:
// `telvane devices --json` says pairing "needed", `telvane pair` finds it by its name in any
// case, and the list then says "paired".
#include "common/KodiReceiver.h"
#include "common/TestSupport.h"
#include "airplay/pairing/CredentialStore.h"
#include "common/PairingDouble.h"
#include "prepare/Tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace telvane;

namespace {

class PairByNameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        kodi = test::KodiReceiver::shared(why);
        if (!kodi)
            GTEST_SKIP() << why;
        if (kodi->systemBus().empty())
            GTEST_SKIP() << "no avahi-daemon and dbus-daemon for a private mDNS (scripts/packages-run.txt, packages-test.txt)";
    }
    // Without a session bus the pairing goes to the 0600 file, which the test can read.
    Tools::Output run(std::vector<std::string> args)
    {
        std::vector<std::string> command{"-u", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS=" + kodi->systemBus(),
            TELVANE_BINARY};
        command.insert(command.end(), args.begin(), args.end());
        return Tools::run("/usr/bin/env", command);
    }
    // The double's entry in the device list, after a few rounds of browsing.
    nlohmann::json listed(int port)
    {
        for (int round = 0; round < 5; ++round) {
            auto output = run({"devices", "--json", "--wait", "2"});
            EXPECT_EQ(output.status, 0) << output.stderr;
            auto list = nlohmann::json::parse(output.stdout, nullptr, false);
            if (list.is_array())
                for (const auto& device : list)
                    if (device.value("port", 0) == port)
                        return device;
        }
        return nullptr;
    }
    test::KodiReceiver* kodi = nullptr;
};

}  // namespace

TEST_F(PairByNameTest, NeededThenPairedByNameThenPaired)
{
    test::PairingDouble tv({.pin = "0427"});
    pairing::CredentialStore::file()->remove(test::PairingDouble::deviceId);
    pid_t publisher = kodi->startHelper({"avahi-publish", "-s", "Telvane Pairing TV", "_airplay._tcp",
                                            std::to_string(tv.port()), std::string("deviceid=") + test::PairingDouble::deviceId,
                                            "features=0x1,0x10000", "flags=0x244", "model=AppleTV6,2"},
        "publish-pairing");
    ASSERT_GT(publisher, 0);

    auto before = listed(tv.port());
    ASSERT_FALSE(before.is_null()) << "the double was not discovered";
    EXPECT_EQ(before["pairing"], "needed");
    EXPECT_EQ(before["id"], test::PairingDouble::deviceId);

    test::TempDir dir;
    auto paired = run({"pair", "telvane pairing tv", "--pin-file", dir.write("pin", "0427\n").string()});
    EXPECT_EQ(paired.status, 0) << paired.stderr;
    EXPECT_NE(paired.stdout.find("Paired with Telvane Pairing TV"), std::string::npos) << paired.stdout;
    EXPECT_EQ(tv.seen().pairings, 1) << "HAP, from features bit 48";

    auto after = listed(tv.port());
    ASSERT_FALSE(after.is_null());
    EXPECT_EQ(after["pairing"], "paired");
    test::KodiReceiver::stopHelper(publisher);
}
