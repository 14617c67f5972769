// Whether this computer has a way onto the network at all: a default route that is up.
//
//   if (!Reachability::hasDefaultRoute()) greyOut();
//
// Reads the kernel's routing tables in /proc, which never waits on a disk or the network, so
// the main thread may call it. Thread-safe.
#pragma once

#include <optional>
#include <string_view>

namespace telvane::Reachability {

// True when an IPv4 or IPv6 default route is up on an interface other than loopback. Also
// true when the tables cannot be read: without knowing, nothing is held back.
bool hasDefaultRoute();
// The same answer from the text of /proc/net/route and /proc/net/ipv6_route (absent: unreadable).
bool hasDefaultRoute(std::optional<std::string_view> ipv4Table, std::optional<std::string_view> ipv6Table);

}  // namespace telvane::Reachability
