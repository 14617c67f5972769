// The device list's pairing column: "needed" until a pairing is stored, then "paired"; "none"
// for receivers that want no pairing, stored or not.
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

}  // namespace
}  // namespace telvane::app
