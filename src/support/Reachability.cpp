// The default-route test on /proc/net/route and /proc/net/ipv6_route.
#include "support/Reachability.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace telvane::Reachability {

namespace {

constexpr unsigned long routeUp = 0x0001;      // RTF_UP
constexpr unsigned long routeReject = 0x0200;  // RTF_REJECT: "unreachable" routes

// Columns: Iface Destination Gateway Flags ... Mask ...; all numbers in hexadecimal.
std::optional<bool> ipv4()
{
    std::ifstream table("/proc/net/route");
    if (!table)
        return std::nullopt;
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string interface, destination, gateway, flags;
        if (!(fields >> interface >> destination >> gateway >> flags))
            continue;
        unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
        if (destination == "00000000" && interface != "lo" && (bits & routeUp) && !(bits & routeReject))
            return true;
    }
    return false;
}

// Columns: destination prefix-length source source-length next-hop metric refs use flags device.
std::optional<bool> ipv6()
{
    std::ifstream table("/proc/net/ipv6_route");
    if (!table)
        return std::nullopt;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string destination, length, source, sourceLength, next, metric, refs, use, flags, interface;
        if (!(fields >> destination >> length >> source >> sourceLength >> next >> metric >> refs >> use >> flags >>
                interface))
            continue;
        unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
        if (destination == std::string(32, '0') && length == "00" && interface != "lo" && (bits & routeUp) &&
            !(bits & routeReject))
            return true;
    }
    return false;
}

}  // namespace

bool hasDefaultRoute()
{
    auto four = ipv4(), six = ipv6();
    if (!four && !six)
        return true;
    return four.value_or(false) || six.value_or(false);
}

}  // namespace telvane::Reachability
