// ffprobe's JSON answer, decoded strictly where it matters and leniently for the numbers in text.
#include "prepare/MediaProbe.h"

#include "prepare/PathArgument.h"
#include "prepare/PrepareError.h"
#include "prepare/ProbeJson.h"
#include "prepare/Tools.h"
#include "subtitles/Language.h"
#include "support/Task.h"
#include "support/Text.h"

#include <cmath>
#include <stdexcept>
#include <sys/stat.h>

namespace telvane::MediaProbe {

namespace {

using namespace ProbeJson;

// `where` is the place in the answer, such as "streams[2]", and grows with each level, so a
// failure names the exact key, for example "streams[2].tags.title". Only `index` must be present;
// every other key may be missing and then stays absent, leaving the choice of a default to
// mediaInfo.
Raw::Stream decodeStream(const Json& value, const std::string& where)
{
    expectObject(value, where);
    Raw::Stream stream;
    stream.index = integer(required(value, "index", where), where + ".index");
    stream.codecType = optionalText(value, "codec_type", where);
    stream.codecName = optionalText(value, "codec_name", where);
    stream.codecTagString = optionalText(value, "codec_tag_string", where);
    stream.pixFmt = optionalText(value, "pix_fmt", where);
    stream.width = optionalInt(value, "width", where);
    stream.height = optionalInt(value, "height", where);
    stream.channels = optionalInt(value, "channels", where);
    stream.colorTransfer = optionalText(value, "color_transfer", where);
    stream.hasBFrames = optionalInt(value, "has_b_frames", where);
    stream.rFrameRate = optionalText(value, "r_frame_rate", where);
    stream.avgFrameRate = optionalText(value, "avg_frame_rate", where);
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
            map.emplace(key, longInteger(entry, where + ".disposition." + key));
        stream.disposition = std::move(map);
    }
    return stream;
}

// "24000/1001" as a number; absent for "0/0" and anything unreadable.
std::optional<double> rate(const std::optional<std::string>& text)
{
    // "24000/1001" splits at the slash into 24000 and 1001 and gives about 23.976. Without a slash
    // the whole text is the numerator over 1, so "25" gives 25.
    if (!text)
        return std::nullopt;
    auto slash = text->find('/');
    double numerator = decimalNumber(text->substr(0, slash));
    double denominator = slash == std::string::npos ? 1 : decimalNumber(text->substr(slash + 1));
    // Text that doesn't read as a number comes back as 0, so this one test turns away "0/0" and
    // unreadable halves, and also keeps the division below from dividing by zero.
    if (numerator <= 0 || denominator <= 0)
        return std::nullopt;
    return numerator / denominator;
}

// Looks for the exact key first, then ignores case, so "language" also finds a "LANGUAGE" tag.
// Only the stored key is lowered: `name` must be given in lower case. If several spellings match,
// the first in the map's order wins.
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

// True only for a stored value of exactly 1; a missing disposition, a missing key and any other
// number all count as not set.
bool flag(const Raw::Stream& stream, const std::string& name)
{
    if (!stream.disposition)
        return false;
    auto found = stream.disposition->find(name);
    return found != stream.disposition->end() && found->second == 1;
}

// An absent type compares unequal to each text, so it ends as `other`, just like a type not listed
// here.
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

std::string trimmed(std::string_view text) { return std::string(Text::trim(text)); }

}  // namespace

// Both "streams" and "format" must be there, though the array may be empty and the format's own
// keys may be missing. Duration and size are kept as text here; mediaInfo turns them into numbers,
// so "N/A" is no decoding error.
Raw decode(std::string_view json)
{
    const Json root = parse(json);
    Raw raw;
    const Json& streams = required(root, "streams", "the answer");
    expectArray(streams, "streams");
    for (size_t i = 0; i < streams.size(); ++i)
        raw.streams.push_back(decodeStream(streams[i], "streams[" + std::to_string(i) + "]"));
    const Json& format = required(root, "format", "the answer");
    expectObject(format, "format");
    raw.format.formatName = optionalText(format, "format_name", "format");
    raw.format.duration = optionalText(format, "duration", "format");
    raw.format.size = optionalText(format, "size", "format");
    return raw;
}

// Fills the gaps decode left: missing sizes and channel counts become 0, a missing codec
// "unknown". The frame rate is set only when both rates read and differ by at most a thousandth:
// 25 against 24.99 is within 0.025 and gives 25, while 30 against 29 leaves it absent.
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
        stream.colorTransfer = source.colorTransfer;
        // Stays optional on purpose: absent means ffprobe didn't say, which differs from a
        // reported 0.
        stream.reorderDepth = source.hasBFrames;
        // Constant when the container's rate and the average agree.
        if (auto real = rate(source.rFrameRate), average = rate(source.avgFrameRate);
            real && average && std::abs(*real - *average) <= 1e-3 * *real)
            stream.frameRate = *real;
        info.streams.push_back(std::move(stream));
    }
    info.container = raw.format.formatName.value_or("");
    info.duration = decimalNumber(raw.format.duration);
    info.size = decimalInteger(raw.format.size);
    return info;
}

// The "error" level limits what ffprobe writes to stderr to its error messages, which probe quotes
// when the run fails.
std::vector<std::string> arguments(const std::filesystem::path& movie)
{
    return {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", pathArgument(movie)};
}

MediaInfo probe(const std::filesystem::path& movie, const std::filesystem::path& ffprobe, std::stop_token stop)
{
    // ffprobe would wait for ever on a FIFO and read a device as a stream.
    struct stat info {};
    // stat follows links, so a link to a regular file passes. When stat itself fails, as for a
    // missing file, ffprobe still runs and its own complaint becomes the error.
    if (::stat(movie.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw PrepareError::unreadable();
    Tools::Output output = Tools::run(ffprobe, arguments(movie), {}, stop);
    // What a stopped or crashed ffprobe left says nothing about the file.
    if (stop.stop_requested())
        throw CancellationError();
    // Comes after the stop test, since a requested stop also ends ffprobe and would otherwise be
    // reported as a failed probe.
    if (output.signal)
        throw PrepareError::probeFailed(Tools::endedBySignal(ffprobe, *output.signal));
    if (output.status != 0)
        throw PrepareError::probeFailed(trimmed(output.stderrText()));
    // Only the decoding is inside the try: std::system_error is a std::runtime_error too, so a
    // failure to start ffprobe would otherwise be reworded as an unreadable answer.
    try {
        return mediaInfo(decode(output.stdout));
    } catch (const std::runtime_error& error) {
        throw PrepareError::probeFailed(std::string("Couldn't read ffprobe's answer: ") + error.what());
    }
}

}  // namespace telvane::MediaProbe
