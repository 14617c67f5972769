// Reading ffprobe's JSON answers, for the media probe and the poster probe alike: a member may be
// missing or null; one of the wrong type makes the answer unreadable.
//
//   ProbeJson::Json root = ProbeJson::parse(answer);                 // throws std::runtime_error
//   auto duration = ProbeJson::optionalText(format, "duration", "format");
//
// Pure functions; thread-safe. Every error is a std::runtime_error that says where it is.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvane::ProbeJson {

using Json = nlohmann::json;

// The answer as JSON; throws when it is not JSON or not an object.
Json parse(std::string_view text);

[[noreturn]] void fail(const std::string& where, const std::string& problem);
// A member that must be there.
const Json& required(const Json& object, const char* key, const std::string& where);
// An optional member: null when absent or null.
const Json* optional(const Json& object, const char* key);
void expectObject(const Json& value, const std::string& where);
void expectArray(const Json& value, const std::string& where);
std::string text(const Json& value, const std::string& where);
int integer(const Json& value, const std::string& where);
long long longInteger(const Json& value, const std::string& where);
std::optional<std::string> optionalText(const Json& object, const char* key, const std::string& where);
std::optional<int> optionalInt(const Json& object, const char* key, const std::string& where);

// ffprobe writes its numbers as text: "1.5" as 1.5; "N/A", garbage, infinities and NaN as 0.
double decimalNumber(const std::optional<std::string>& value);
// A decimal integer with an optional sign; anything else, or too large, as 0.
std::int64_t decimalInteger(const std::optional<std::string>& value);

}  // namespace telvane::ProbeJson
