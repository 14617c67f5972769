// The default-route test on /proc/net/route and /proc/net/ipv6_route.
#include "support/Reachability.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace telvane::Reachability {

namespace {

// Decides from the text of the kernel's two routing tables whether a usable default route exists.
// The overload without arguments reads both files and passes views of them to the other, which
// runs one parser per table and stops at the first match. Both parsers leave the verdict on flags
// and interface to the same helper.
constexpr unsigned long routeUp = 0x0001;      // RTF_UP
constexpr unsigned long routeReject = 0x0200;  // RTF_REJECT: "unreachable" routes

bool usable(const std::string& interface, const std::string& flags)
{
    // Text without hexadecimal digits gives 0 and so counts as not up. "0003" gives 3: the up bit
    // is set and the reject bit clear, so the route passes.
    unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
    return interface != "lo" && (bits & routeUp) && !(bits & routeReject);
}

// Columns: Iface Destination Gateway Flags ...; numbers in hexadecimal. The first line is a header.
bool ipv4(std::string_view table)
{
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string interface, destination, gateway, flags;
        // A line with fewer than four fields fails extraction and is skipped.
        if ((fields >> interface >> destination >> gateway >> flags) && destination == "00000000" &&
            usable(interface, flags))
            return true;
    }
    return false;
}

// Columns: destination prefix-length source source-length next-hop metric refs use flags device.
bool ipv6(std::string_view table)
{
    std::istringstream lines{std::string(table)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string destination, length, source, sourceLength, next, metric, refs, use, flags, interface;
        // The length matters as well as the zeros: an all-zero destination with length "60" covers
        // only part of the address space.
        if ((fields >> destination >> length >> source >> sourceLength >> next >> metric >> refs >> use >> flags >>
                interface) &&
            destination == std::string(32, '0') && length == "00" && usable(interface, flags))
            return true;
    }
    return false;
}

std::optional<std::string> read(const char* file)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    // An empty file still yields an empty string, so it means "no routes" rather than
    // "unreadable".
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool hasDefaultRoute(std::optional<std::string_view> ipv4Table, std::optional<std::string_view> ipv6Table)
{
    // With one table absent, the other alone decides.
    if (!ipv4Table && !ipv6Table)
        return true;
    return (ipv4Table && ipv4(*ipv4Table)) || (ipv6Table && ipv6(*ipv6Table));
}

bool hasDefaultRoute()
{
    // These strings must outlive the call below, which gets only views into them.
    auto four = read("/proc/net/route"), six = read("/proc/net/ipv6_route");
    return hasDefaultRoute(four ? std::optional<std::string_view>(*four) : std::nullopt,
        six ? std::optional<std::string_view>(*six) : std::nullopt);
}

}  // namespace telvane::Reachability
