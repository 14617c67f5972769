// Property lists as AirPlay receivers send them, XML or binary, read into a small tree; and the
// binary /play body.
//
//   auto info = Plist::parse(response.body);           // none when it is not a plist
//   double position = info->number("position").value_or(0);
//
// Plain values; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace telvane::airplay {

struct PlistValue {
    std::variant<std::monostate, bool, double, std::int64_t, std::string> scalar;
    std::map<std::string, PlistValue> dict;
    std::vector<PlistValue> array;
    bool isDict = false;

    const PlistValue* find(const std::string& key) const;
    // A real or an integer, leniently (receivers write <real>1</real> and <integer>).
    std::optional<double> number(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::string> text(const std::string& key) const;
};

namespace Plist {

// XML (anything not starting with "bplist00") or binary.
std::optional<PlistValue> parse(std::string_view body);
// The binary /play body: Content-Location (string) and Start-Position (a real, even 0).
std::string playBody(const std::string& url, double startFraction);

}  // namespace Plist

}  // namespace telvane::airplay
