// Reading the kernel's routing tables for a default route that leads off this computer.
#include "support/Reachability.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace telvane {
namespace {

// Gives Reachability::hasDefaultRoute routing tables written as text and compares its verdict with
// the expected one. The constants build on each other, from header and single rows to whole
// tables, so each must stay below those it uses. The case table pairs one text per address family;
// either may be missing.
const std::string ipv4Header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// An all-zero destination with an all-zero mask matches any address, which makes the first row the
// default route. The second row covers only the local network.
const std::string ipv4Default = ipv4Header + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n" +
    "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
const std::string ipv4LocalOnly = ipv4Header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
const std::string zeros(32, '0');
// Every table has the "unreachable" default route on lo that the kernel keeps.
const std::string ipv6Reject =
    zeros + " 00 " + zeros + " 00 " + zeros + " ffffffff 00000001 00000000 00200200       lo\n";
// The default route sits between a link-local row and the reject row, so a reader that judges by
// the first or last row alone gets this wrong.
const std::string ipv6Default =
    "fe800000000000000000000000000000 40 " + zeros + " 00 " + zeros + " 00000100 00000002 00000000 00000001 eth0\n" +
    zeros + " 00 " + zeros + " 00 fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n" +
    ipv6Reject;
// Differs from the default row above in the last digit of the flags, 2 instead of 3: the lowest
// bit, which marks a route as up, is clear.
const std::string ipv6DefaultDown =
    zeros + " 00 " + zeros + " 00 fd000000000000000000000000000001 00000400 00000002 00000000 00000002     eth0\n";

TEST(ReachabilityTest, ADefaultRouteThatIsUpOffLoopbackCounts)
{
    struct Case {
        const char* name;
        std::optional<std::string> ipv4, ipv6;
        bool reachable;
    };
    const Case cases[] = {
        {"both families", ipv4Default, ipv6Default, true},
        {"IPv4 only", ipv4Default, ipv6Reject, true},
        {"IPv6 only", ipv4LocalOnly, ipv6Default, true},
        {"no IPv6 in the kernel", ipv4Default, std::nullopt, true},
        {"only the local network", ipv4LocalOnly, ipv6Reject, false},
        {"an IPv6 default route that is down", ipv4LocalOnly, ipv6DefaultDown, false},
        {"a fresh network namespace", ipv4Header, "", false},
        {"tables unreadable", std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        // Keeps a table that could not be read (nullopt) apart from one that is empty (""): the
        // cases expect true when both are unreadable, but false when there are simply no routes.
        auto view = [](const std::optional<std::string>& text) {
            return text ? std::optional<std::string_view>(*text) : std::nullopt;
        };
        EXPECT_EQ(Reachability::hasDefaultRoute(view(c.ipv4), view(c.ipv6)), c.reachable) << c.name;
    }
}

}  // namespace
}  // namespace telvane
