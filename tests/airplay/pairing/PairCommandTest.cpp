// `telvane pair HOST:PORT --pin-file F` against the receiver double, run as its own process.
#include "airplay/pairing/CredentialStore.h"
#include "common/PairingDouble.h"

#include "common/TestSupport.h"
#include "prepare/Tools.h"

#include <gtest/gtest.h>

#include <fstream>

namespace telvane::pairing {
namespace {

Tools::Output runPair(std::vector<std::string> args)
{
    // Without a session bus the pairing goes to the 0600 file, which the test can read.
    std::vector<std::string> command{"-u", "DBUS_SESSION_BUS_ADDRESS", TELVANE_BINARY, "pair"};
    command.insert(command.end(), args.begin(), args.end());
    return Tools::run("/usr/bin/env", command);
}

TEST(PairCommand, PairsWithThePinFromAFileAndKeepsThePairing)
{
    test::TempDir dir;
    test::PairingDouble tv({.pin = "0042"});
    std::string device = "127.0.0.1:" + std::to_string(tv.port());
    CredentialStore::file()->remove(test::PairingDouble::deviceId);

    auto wrong = runPair({device, "--method", "hap", "--pin-file", dir.write("wrong", "1234\n").string()});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.stderr.find("The PIN was not accepted"), std::string::npos) << wrong.stderr;

    // "42" is the same PIN as "0042": PINs are zero-padded to four digits.
    auto ok = runPair({device, "--method", "hap", "--pin-file", dir.write("pin", "42\n").string()});
    ASSERT_EQ(ok.status, 0) << ok.stderr;
    EXPECT_NE(ok.stdout.find("Paired with"), std::string::npos);
    EXPECT_NE(ok.stdout.find(test::PairingDouble::deviceId), std::string::npos);
    auto stored = CredentialStore::file()->load(test::PairingDouble::deviceId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->method, PairingMethod::hap);
    EXPECT_EQ(tv.seen().pairings, 1);

    // The log says every step, never the PIN or a key.
    std::string log = test::readFile(Diagnostics::defaultFile());
    EXPECT_NE(log.find("pairing: POST /pair-setup M5 -> 200 State=6 EncryptedData"), std::string::npos);
    EXPECT_EQ(log.find(toHex(stored->seed)), std::string::npos);
    if (std::to_string(tv.port()).find("0042") == std::string::npos) {  // the port is logged
        EXPECT_EQ(log.find("0042"), std::string::npos);
    }

    EXPECT_EQ(runPair({"127.0.0.1:notaport"}).status, 2);
    EXPECT_EQ(runPair({"[::1]:x"}).status, 2);
    EXPECT_EQ(runPair({device, "--method", "other"}).status, 2);
}

TEST(PairCommand, KeysThePairingByTheDeviceIdPlayLooksUpAndKeepsADamagedStoreAside)
{
    // This receiver answers /server-info only to a request that carries a session id.
    test::TempDir dir;
    test::PairingDouble tv({.pin = "0427", .serverInfoNeedsSessionId = true});
    std::string device = "127.0.0.1:" + std::to_string(tv.port());
    std::filesystem::path path = CredentialStore::defaultFile();
    std::filesystem::create_directories(path.parent_path());
    const std::string damaged = "{\"11:22:33:44:55:66\": {\"method\": \"legacy\", \"seed\": ";
    {
        std::ofstream out(path);
        out << damaged;
    }

    auto ok = runPair({device, "--method", "legacy", "--pin-file", dir.write("pin", "0427\n").string()});
    ASSERT_EQ(ok.status, 0) << ok.stderr;
    auto stored = CredentialStore::file()->load(test::PairingDouble::deviceId);
    ASSERT_TRUE(stored) << "kept under the receiver's deviceid, not under " << device;
    EXPECT_EQ(stored->receiverPublicKey.size(), 32u);
    EXPECT_NE(ok.stderr.find(path.string() + " could not be read"), std::string::npos) << ok.stderr;
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        kept = kept || (entry.path().filename().string().starts_with("pairings.json.unreadable-") &&
                           test::readFile(entry.path()) == damaged);
    EXPECT_TRUE(kept) << "the other TV's damaged pairing is kept aside";
    CredentialStore::file()->remove(test::PairingDouble::deviceId);

    // A receiver that does not say who it is gets no pairing nobody could find.
    auto nobody = runPair({"127.0.0.1:1", "--pin-file", dir.write("pin", "0427\n").string()});
    EXPECT_EQ(nobody.status, 1);
    EXPECT_NE(nobody.stderr.find("cannot ask 127.0.0.1:1 who it is"), std::string::npos) << nobody.stderr;
}

TEST(PairCommand, ADeviceNameNobodyAnnouncesFailsClearly)
{
    // No Avahi daemon on this bus: nothing on the network answers to the name.
    test::TempDir dir;
    auto output = Tools::run("/usr/bin/env", {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(),
                                                 TELVANE_BINARY, "pair", "Living Room", "--pin-file", "/nonexistent"});
    EXPECT_EQ(output.status, 1);
    EXPECT_NE(output.stderr.find("no AirPlay receiver named \"Living Room\" was found"), std::string::npos)
        << output.stderr;
}

}  // namespace
}  // namespace telvane::pairing
