// The user-defaults store: a few typed values under text keys that outlive the process
// (resume positions, the last movie, one-time flags).
//
//   Defaults& defaults = *environment.defaults;   // handed in; the application's is on SQLite
//   defaults.setDouble(1200.5, "position:/movies/Film.mkv");
//   double seconds = defaults.doubleForKey("position:/movies/Film.mkv");   // 0 when missing
//
// Reads and writes are answered from memory and never wait for the disk; the store writes to
// disk in the background, and synchronize() waits until everything written so far is durable.
// Thread-safe; the session code calls it from the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace telvane {

// One stored value. It keeps its type: a double stays a double, a bool a bool.
using DefaultsValue = std::variant<bool, std::int64_t, double, std::string>;
using DefaultsDictionary = std::map<std::string, DefaultsValue, std::less<>>;

class Defaults {
public:
    Defaults() = default;
    virtual ~Defaults() = default;
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    // The value under `key`, absent when there is none.
    virtual std::optional<DefaultsValue> objectForKey(std::string_view key) const = 0;
    // A key holds one value: setting replaces whatever was there, of any type.
    virtual void setObject(DefaultsValue value, std::string_view key) = 0;
    virtual void removeObject(std::string_view key) = 0;
    // Waits until every write made before the call is on disk. False when that failed (the
    // values stay in memory and the store tries again later).
    virtual bool synchronize() = 0;
    // Every key and value of the store.
    virtual DefaultsDictionary dictionaryRepresentation() const = 0;

    // Typed reads. A missing value, or one of another type, reads as the store's default:
    // 0, false or absent. Numbers convert among themselves (a bool is the number 0 or 1);
    // text is never parsed as a number.
    double doubleForKey(std::string_view key) const
    {
        auto value = objectForKey(key);
        if (!value)
            return 0;
        if (const auto* number = std::get_if<double>(&*value))
            return *number;
        if (const auto* integer = std::get_if<std::int64_t>(&*value))
            return static_cast<double>(*integer);
        if (const auto* flag = std::get_if<bool>(&*value))
            return *flag ? 1 : 0;
        return 0;
    }
    bool boolForKey(std::string_view key) const
    {
        auto value = objectForKey(key);
        if (!value)
            return false;
        if (const auto* flag = std::get_if<bool>(&*value))
            return *flag;
        if (const auto* integer = std::get_if<std::int64_t>(&*value))
            return *integer != 0;
        if (const auto* number = std::get_if<double>(&*value))
            return *number != 0;
        return false;
    }
    std::optional<std::string> stringForKey(std::string_view key) const
    {
        auto value = objectForKey(key);
        if (!value)
            return std::nullopt;
        if (auto* text = std::get_if<std::string>(&*value))
            return std::move(*text);
        return std::nullopt;
    }

    void setDouble(double value, std::string_view key) { setObject(DefaultsValue(value), key); }
    void setBool(bool value, std::string_view key) { setObject(DefaultsValue(value), key); }
    void setString(std::string_view value, std::string_view key)
    {
        setObject(DefaultsValue(std::string(value)), key);
    }
};

}  // namespace telvane
