// A small owner of libplist dictionaries for the pairing and session bodies.
//
//   Plist body = Plist::dict();  body.set("method", "pin");  Bytes wire = body.toBinary();
//   Plist answer = Plist::parse(response.body);  std::optional<Bytes> pk = answer.data("pk");
//
// Not thread-safe; one owner at a time.
#pragma once

#include "airplay/wire/Crypto.h"

#include <optional>
#include <string>
#include <vector>

namespace telvane::pairing {

class Plist {
public:
    static Plist dict();
    // Binary or XML; an empty Plist (isDict() false) when the bytes are neither.
    static Plist parse(const Bytes& data);
    Plist() = default;
    Plist(Plist&& other) noexcept;
    Plist& operator=(Plist&& other) noexcept;
    ~Plist();
    Plist(const Plist&) = delete;
    Plist& operator=(const Plist&) = delete;

    bool isDict() const;
    Plist& set(const std::string& key, const std::string& value);
    Plist& set(const std::string& key, const char* value) { return set(key, std::string(value)); }
    Plist& setReal(const std::string& key, double value);
    Plist& setUint(const std::string& key, std::uint64_t value);
    Plist& setBool(const std::string& key, bool value);
    Plist& setData(const std::string& key, const Bytes& value);
    // Moves `child` into this dictionary.
    Plist& setDict(const std::string& key, Plist child);
    // Moves `items` (dictionaries) into this dictionary as one array.
    Plist& setArray(const std::string& key, std::vector<Plist> items);
    Bytes toBinary() const;

    std::optional<Bytes> data(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    // A real or an integer.
    std::optional<double> number(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    // A copy of a nested dictionary (empty when absent).
    Plist child(const std::string& key) const;
    // The keys, for log lines.
    std::vector<std::string> keys() const;

private:
    explicit Plist(void* node) : node_(node) {}
    void* node_ = nullptr;
};

}  // namespace telvane::pairing
