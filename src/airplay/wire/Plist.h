// Property lists as receivers send them and as requests carry them: XML or binary read into a
// small tree, after a scan of the bytes that refuses what nests or weighs more than a
// receiver's answer ever does (libplist's parsers recurse without a limit); and dictionaries
// built and written as binary bodies.
//
//   auto info = Plist::parse(response.body);                  // none when not a plist
//   double position = info->number("position").value_or(0);
//   std::string body = Plist::dict().set("method", "pin").setUint("streamType", 1).toBinary();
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

struct PlistLimits {
    std::size_t bytes = 1024 * 1024;
    int depth = 32;  // dictionaries and arrays inside one another, the outermost counting 1
};

class Plist {
public:
    using Data = std::vector<std::uint8_t>;
    enum class Kind { scalar, dict, array };

    static Plist dict();
    // XML (anything not starting with "bplist00") or binary. None when it is neither or is over
    // the limits.
    static std::optional<Plist> parse(std::string_view body, const PlistLimits& limits = {});
    // Only the scan, for saying why a body is refused ("nested deeper than 32 levels", "larger
    // than 1048576 bytes", a binary one "not well formed"); none when libplist may read it.
    static std::optional<std::string> overLimits(std::string_view body, const PlistLimits& limits = {});
    // The binary /play body of AirPlay 1: Content-Location (string) and Start-Position (a real, even 0).
    static std::string playBody(const std::string& url, double startFraction);

    Kind kind = Kind::scalar;
    std::variant<std::monostate, bool, double, std::int64_t, std::string, Data> scalar;
    std::map<std::string, Plist> entries;  // a dictionary's
    std::vector<Plist> items;              // an array's

    bool isDict() const { return kind == Kind::dict; }
    const Plist* find(const std::string& key) const;
    // A real or an integer, leniently (receivers write <real>1</real> and <integer>).
    std::optional<double> number(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::string> text(const std::string& key) const;
    std::optional<Data> data(const std::string& key) const;
    // A copy of a nested dictionary; an empty value (not a dictionary) when there is none.
    Plist child(const std::string& key) const;
    // The keys in order, for log lines.
    std::vector<std::string> keys() const;

    // Building a dictionary.
    Plist& set(const std::string& key, std::string value);
    Plist& set(const std::string& key, const char* value) { return set(key, std::string(value)); }
    Plist& setReal(const std::string& key, double value);
    Plist& setUint(const std::string& key, std::uint64_t value);
    Plist& setBool(const std::string& key, bool value);
    Plist& setData(const std::string& key, Data value);
    Plist& setDict(const std::string& key, Plist value);
    // The binary form (bplist00).
    std::string toBinary() const;
};

}  // namespace telvane::airplay
