// ffprobe's JSON, decoded strictly where types matter and leniently for the numbers it writes as text.
#include "prepare/ProbeJson.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace telvane::ProbeJson {

namespace {

// Turns ffprobe's JSON text into checked C++ values. parse() gives the root object, required() and
// optional() look up members, and the typed readers convert them, reporting a wrong type through
// fail() with the path in `where`. Numbers that arrive as text take a second step: optionalText()
// can fetch them, then decimalNumber() or decimalInteger() converts them and gives 0 for bad input
// instead of throwing. No state is shared between calls.
template <class Int>
Int integerOf(const Json& value, const std::string& where)
{
    if (!value.is_number_integer())
        fail(where, std::string("expected an integer, found ") + value.type_name());
    // Unsigned values are compared before any signed cast, since one above the signed 64-bit range
    // would wrap to a negative number. As an int, 3000000000 is refused here, while long long
    // accepts it.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            fail(where, "the integer " + value.dump() + " is out of range");
        return static_cast<Int>(number);
    }
    auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max())
        fail(where, "the integer " + value.dump() + " is out of range");
    return static_cast<Int>(number);
}

}  // namespace

Json parse(std::string_view text)
{
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::parse_error& error) {
        // Callers then have one exception type to catch: the library's own doesn't derive from
        // std::runtime_error.
        throw std::runtime_error(error.what());
    }
    expectObject(root, "the answer");
    return root;
}

void fail(const std::string& where, const std::string& problem) { throw std::runtime_error(where + ": " + problem); }

const Json& required(const Json& object, const char* key, const std::string& where)
{
    // A null member is found here and refused only by a typed reader; a value that isn't an object
    // finds nothing and reports the key as missing.
    auto found = object.find(key);
    if (found == object.end())
        fail(where, std::string("the key \"") + key + "\" is missing");
    return *found;
}

const Json* optional(const Json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    // Points into `object`, so it is valid only while that JSON lives unchanged.
    return &*found;
}

void expectObject(const Json& value, const std::string& where)
{
    if (!value.is_object())
        fail(where, std::string("expected an object, found ") + value.type_name());
}

void expectArray(const Json& value, const std::string& where)
{
    if (!value.is_array())
        fail(where, std::string("expected an array, found ") + value.type_name());
}

std::string text(const Json& value, const std::string& where)
{
    if (!value.is_string())
        fail(where, std::string("expected text, found ") + value.type_name());
    return value.get<std::string>();
}

int integer(const Json& value, const std::string& where) { return integerOf<int>(value, where); }

long long longInteger(const Json& value, const std::string& where) { return integerOf<long long>(value, where); }

std::optional<std::string> optionalText(const Json& object, const char* key, const std::string& where)
{
    if (const Json* value = optional(object, key))
        return text(*value, where + "." + key);
    return std::nullopt;
}

std::optional<int> optionalInt(const Json& object, const char* key, const std::string& where)
{
    if (const Json* value = optional(object, key))
        return integer(*value, where + "." + key);
    return std::nullopt;
}

double decimalNumber(const std::optional<std::string>& value)
{
    if (!value || value->empty())
        return 0;
    std::string_view digits = *value;
    // from_chars takes a leading "-" but not a "+".
    if (digits.front() == '+')
        digits.remove_prefix(1);
    double number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // from_chars stops without an error at the first foreign character, so "1.5x" is caught by the
    // end check; it also accepts "inf" and "nan", which the finite test turns into 0.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(number))
        return 0;
    return number;
}

std::int64_t decimalInteger(const std::optional<std::string>& value)
{
    if (!value || value->empty())
        return 0;
    std::string_view digits = *value;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() == '-' || digits.front() == '+')
        return 0;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size())
        return 0;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further: "-9223372036854775808" passes, while the same digits
    // without the sign give 0.
    if (magnitude > largest + (negative ? 1 : 0))
        return 0;
    // That smallest value is returned directly because its magnitude doesn't fit the signed type
    // used for the negation.
    if (negative)
        return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace telvane::ProbeJson
