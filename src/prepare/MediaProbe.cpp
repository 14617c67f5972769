// ffprobe's JSON answer, decoded strictly where it matters and leniently for the numbers in text.
#include "prepare/MediaProbe.h"

#include "prepare/PathArgument.h"
#include "prepare/PrepareError.h"
#include "prepare/Tools.h"
#include "subtitles/Language.h"
#include "support/Task.h"
#include "support/Text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/stat.h>

namespace telvane::MediaProbe {

namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(const std::string& where, const std::string& problem)
{
    throw std::runtime_error(where + ": " + problem);
}

const Json& required(const Json& object, const char* key, const std::string& where)
{
    auto found = object.find(key);
    if (found == object.end())
        fail(where, std::string("the key \"") + key + "\" is missing");
    return *found;
}

// Optional keys: absent or null both mean "not there".
const Json* optional(const Json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

void expectObject(const Json& value, const std::string& where)
{
    if (!value.is_object())
        fail(where, std::string("expected an object, found ") + value.type_name());
}

std::string text(const Json& value, const std::string& where)
{
    if (!value.is_string())
        fail(where, std::string("expected text, found ") + value.type_name());
    return value.get<std::string>();
}

template <class Int>
Int integer(const Json& value, const std::string& where)
{
    if (!value.is_number_integer())
        fail(where, std::string("expected an integer, found ") + value.type_name());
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

std::optional<std::string> optionalText(const Json& object, const char* key, const std::string& where)
{
    if (const Json* value = optional(object, key))
        return text(*value, where + "." + key);
    return std::nullopt;
}

std::optional<int> optionalInt(const Json& object, const char* key, const std::string& where)
{
    if (const Json* value = optional(object, key))
        return integer<int>(*value, where + "." + key);
    return std::nullopt;
}

Raw::Stream decodeStream(const Json& value, const std::string& where)
{
    expectObject(value, where);
    Raw::Stream stream;
    stream.index = integer<int>(required(value, "index", where), where + ".index");
    stream.codecType = optionalText(value, "codec_type", where);
    stream.codecName = optionalText(value, "codec_name", where);
    stream.codecTagString = optionalText(value, "codec_tag_string", where);
    stream.pixFmt = optionalText(value, "pix_fmt", where);
    stream.width = optionalInt(value, "width", where);
    stream.height = optionalInt(value, "height", where);
    stream.channels = optionalInt(value, "channels", where);
    if (const Json* tags = optional(value, "tags")) {
        expectObject(*tags, where + ".tags");
        std::map<std::string, std::string> map;
        for (const auto& [key, entry] : tags->items())
            map.emplace(key, text(entry, where + ".tags." + key));
        stream.tags = std::move(map);
    }
    if (const Json* disposition = optional(value, "disposition")) {
        expectObject(*disposition, where + ".disposition");
        std::map<std::string, long long> map;
        for (const auto& [key, entry] : disposition->items())
            map.emplace(key, integer<long long>(entry, where + ".disposition." + key));
        stream.disposition = std::move(map);
    }
    return stream;
}

std::optional<std::string> tag(const Raw::Stream& stream, std::string_view name)
{
    if (!stream.tags)
        return std::nullopt;
    if (auto exact = stream.tags->find(std::string(name)); exact != stream.tags->end())
        return exact->second;
    for (const auto& [key, value] : *stream.tags)
        if (Text::asciiLower(key) == name)
            return value;
    return std::nullopt;
}

bool flag(const Raw::Stream& stream, const std::string& name)
{
    if (!stream.disposition)
        return false;
    auto found = stream.disposition->find(name);
    return found != stream.disposition->end() && found->second == 1;
}

MediaInfo::Stream::Kind kindOf(const std::optional<std::string>& type)
{
    if (type == "video")
        return MediaInfo::Stream::Kind::video;
    if (type == "audio")
        return MediaInfo::Stream::Kind::audio;
    if (type == "subtitle")
        return MediaInfo::Stream::Kind::subtitle;
    return MediaInfo::Stream::Kind::other;
}

// "1.5" as seconds; "N/A", garbage, infinities and NaN as 0.
double decimalNumber(const std::optional<std::string>& value)
{
    if (!value || value->empty())
        return 0;
    std::string_view digits = *value;
    if (digits.front() == '+')
        digits.remove_prefix(1);
    double number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(number))
        return 0;
    return number;
}

// A decimal integer with an optional sign; anything else, or too large, as 0.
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
    if (magnitude > largest + (negative ? 1 : 0))
        return 0;
    if (negative)
        return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::string trimmed(std::string_view text)
{
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

Raw decode(std::string_view json)
{
    Json root;
    try {
        root = Json::parse(json);
    } catch (const Json::parse_error& error) {
        throw std::runtime_error(error.what());
    }
    expectObject(root, "the answer");
    Raw raw;
    const Json& streams = required(root, "streams", "the answer");
    if (!streams.is_array())
        fail("streams", std::string("expected an array, found ") + streams.type_name());
    for (size_t i = 0; i < streams.size(); ++i)
        raw.streams.push_back(decodeStream(streams[i], "streams[" + std::to_string(i) + "]"));
    const Json& format = required(root, "format", "the answer");
    expectObject(format, "format");
    raw.format.formatName = optionalText(format, "format_name", "format");
    raw.format.duration = optionalText(format, "duration", "format");
    raw.format.size = optionalText(format, "size", "format");
    return raw;
}

MediaInfo mediaInfo(const Raw& raw)
{
    MediaInfo info;
    for (const Raw::Stream& source : raw.streams) {
        MediaInfo::Stream stream;
        stream.index = source.index;
        stream.kind = kindOf(source.codecType);
        stream.codec = source.codecName.value_or("unknown");
        stream.tag = source.codecTagString.value_or("");
        stream.pixelFormat = source.pixFmt;
        stream.width = source.width.value_or(0);
        stream.height = source.height.value_or(0);
        stream.channels = source.channels.value_or(0);
        stream.language = Language::normalize(tag(source, "language"));
        stream.title = tag(source, "title");
        stream.isDefault = flag(source, "default");
        stream.isForced = flag(source, "forced");
        info.streams.push_back(std::move(stream));
    }
    info.container = raw.format.formatName.value_or("");
    info.duration = decimalNumber(raw.format.duration);
    info.size = decimalInteger(raw.format.size);
    return info;
}

std::vector<std::string> arguments(const std::filesystem::path& movie)
{
    return {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", pathArgument(movie)};
}

MediaInfo probe(const std::filesystem::path& movie, const std::filesystem::path& ffprobe, std::stop_token stop)
{
    // ffprobe would wait for ever on a FIFO and read a device as a stream.
    struct stat info {};
    if (::stat(movie.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw PrepareError::unreadable();
    Tools::Output output = Tools::run(ffprobe, arguments(movie), {}, stop);
    // What a stopped or crashed ffprobe left says nothing about the file.
    if (stop.stop_requested())
        throw CancellationError();
    if (output.signal)
        throw PrepareError::probeFailed(Tools::endedBySignal(ffprobe, *output.signal));
    if (output.status != 0)
        throw PrepareError::probeFailed(trimmed(output.stderrText()));
    try {
        return mediaInfo(decode(output.stdout));
    } catch (const std::runtime_error& error) {
        throw PrepareError::probeFailed(std::string("Couldn't read ffprobe's answer: ") + error.what());
    }
}

}  // namespace telvane::MediaProbe
