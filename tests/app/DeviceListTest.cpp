// The device list's pairing column: "needed" until a pairing is stored, then "paired"; "none"
// for receivers that want no pairing, stored or not; the text line, escaped.
#include "app/commands/DeviceList.h"

#include <gtest/gtest.h>

namespace telvane::app {
namespace {

TEST(DeviceList, PairingState)
{
    struct Case {
        const char* name;
        std::uint64_t features;
        std::uint32_t flags;
        bool needsPairing;  // as classification sets it
        bool stored;
        const char* pairing;
    };
    const std::uint64_t hap = std::uint64_t{1} << 48;
    for (const auto& c : std::vector<Case>{
             {"Kodi", 0x20F7, 0, false, false, "none"},
             {"Apple TV", 0x1 | hap, 0x244, true, false, "needed"},
             {"Apple TV, paired", 0x1 | hap, 0x244, true, true, "paired"},
             {"PIN flag only", 0x1, 0x8, true, false, "needed"},
             {"AirPlay 2 path without flags", 0x1 | hap, 0, true, false, "needed"},
         }) {
        SCOPED_TRACE(c.name);
        airplay::DiscoveredReceiver receiver;
        receiver.name = c.name;
        receiver.id = std::string("AA:00:00:00:00:") + (c.stored ? "01" : "02");
        receiver.endpoint = {"192.168.1.20", 7000};
        receiver.features = c.features;
        receiver.flags = c.flags;
        receiver.takesVideo = true;
        receiver.needsPairing = c.needsPairing;
        auto list = deviceListJson({receiver}, [](const std::string& id) { return id == "AA:00:00:00:00:01"; });
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["pairing"], c.pairing);
        EXPECT_EQ(list[0]["name"], c.name);
        EXPECT_EQ(list[0]["port"], 7000);
    }
}

// What a receiver announces cannot add a line to the list or drive the terminal.
TEST(DeviceList, TextLineEscapesWhatTheReceiverSays)
{
    airplay::DiscoveredReceiver receiver;
    receiver.name = "Den\nKitchen  192.168.1.9:7000  AppleTV3,2  video";
    receiver.id = "AA:00:00:00:00:03";
    receiver.endpoint = {"192.168.1.20", 7000};
    receiver.model = "AppleTV\x1b]0;owned\x07\x1b[2J";
    receiver.takesVideo = true;
    receiver.unavailableReason = "it says \r\x9b" "2K";
    std::string line = deviceLine(receiver, false);
    EXPECT_EQ(line,
        "Den\\x0aKitchen  192.168.1.9:7000  AppleTV3,2  video  192.168.1.20:7000  "
        "AppleTV\\x1b]0;owned\\x07\\x1b[2J  video  (it says \\x0d\\x9b2K)");
    receiver.name = "Den";
    receiver.model.clear();
    receiver.unavailableReason.reset();
    receiver.needsPassword = true;
    EXPECT_EQ(deviceLine(receiver, false), "Den  192.168.1.20:7000  ?  video  password");
}

}  // namespace
}  // namespace telvane::app
