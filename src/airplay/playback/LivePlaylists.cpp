// The grid, the playlists and the subtitle segments of a live stream.
#include "airplay/playback/LivePlaylists.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace telvane::airplay {

// Cuts the movie into segments whose lengths add up to its duration. At 23.976 frames per second,
// 2 s segments and a duration of 5 s, the cuts fall at 48 / 23.976 = 2.002 and 96 / 23.976 =
// 4.004, which gives lengths of about 2.002, 2.002 and 0.996. A duration of zero or less gives no
// segments.
LiveGrid LiveGrid::make(double duration, double segmentSeconds, std::optional<double> frameRate)
{
    LiveGrid grid;
    // The fallback also keeps the division for the count below away from zero.
    grid.segmentSeconds = segmentSeconds > 0 ? segmentSeconds : 2;
    grid.duration = std::max(0.0, duration);
    if (grid.duration <= 0)
        return grid;
    // A hair of tolerance so that a duration of exactly n segments makes n, not n + 1.
    int count = static_cast<int>(std::ceil(grid.duration / grid.segmentSeconds - 1e-9));
    // Without a usable frame rate the cuts stay at plain multiples of the segment length.
    bool frames = frameRate && *frameRate > 0 && std::isfinite(*frameRate);
    auto boundary = [&](int k) {
        if (k <= 0)
            return 0.0;
        if (k >= count)
            return grid.duration;
        double at = k * grid.segmentSeconds;
        // The key frame is the first frame at or after k·S.
        return frames ? std::ceil(at * *frameRate - 1e-6) / *frameRate : at;
    };
    // Rounding up to a frame can pass the end, hence the clamp. With a duration of 4.001 in the
    // example above, the cut at 4.004 becomes 4.001, the third segment has no length and is
    // dropped, and count() is 2 although three were planned.
    std::vector<double> boundaries;
    for (int k = 0; k <= count; ++k)
        boundaries.push_back(std::min(boundary(k), grid.duration));
    // A boundary pushed to the end by the frame grid leaves nothing for the segment after it.
    for (int k = 0; k < count; ++k)
        if (double length = boundaries[static_cast<std::size_t>(k) + 1] - boundaries[static_cast<std::size_t>(k)]; length > 1e-6)
            grid.lengths.push_back(length);
    return grid;
}

// Adds up the real lengths, because frame rounding makes them differ from the nominal one. A cut
// belongs to the segment that starts there: with lengths 4, 4 and 2, second 4 is in segment 1.
// Times past the end give the last segment. An empty grid gives 0 too, so the result does not
// prove that a segment exists.
int LiveGrid::segmentAt(double seconds) const
{
    if (lengths.empty())
        return 0;
    double start = 0;
    for (int k = 0; k < count(); ++k) {
        start += lengths[static_cast<std::size_t>(k)];
        if (seconds < start)
            return k;
    }
    return count() - 1;
}

namespace LivePlaylists {

namespace {

std::string fixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// A quoted attribute value may hold neither a quote nor a line break.
std::string quotable(std::string_view text)
{
    // A double quote turns into an apostrophe and control characters are dropped. The cast to
    // unsigned keeps the bytes of UTF-8 letters, which a signed char would make negative and so
    // less than 0x20.
    std::string out;
    for (char c : text) {
        if (c == '"')
            out += '\'';
        else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            out += c;
    }
    return out;
}

bool languageTag(std::string_view tag)
{
    // Only these characters pass, so the caller can put the tag between quotes without quotable().
    return !tag.empty() && tag.size() <= 35 && std::all_of(tag.begin(), tag.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

int targetDuration(const LiveGrid& grid)
{
    // Starting from the nominal length keeps a grid of short segments from lowering the target. A
    // longest length of 2.002 gives 2, and 0.4 would round to 0 but is raised to 1.
    double longest = grid.segmentSeconds;
    for (double length : grid.lengths)
        longest = std::max(longest, length);
    // Every EXTINF rounded to the nearest integer must not exceed it.
    return std::max(1, static_cast<int>(std::lround(longest)));
}

std::string mediaHead(const LiveGrid& grid)
{
    // Shared by the video and the subtitle playlists, so that both state the same target duration
    // and number their segments from 0.
    return "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:" + std::to_string(targetDuration(grid))
        + "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n";
}

std::string timestamp(double seconds)
{
    // Rounding to whole milliseconds comes before the split into fields, so 59.9996 becomes
    // 00:01:00.000 and not 00:00:60.000.
    auto millis = static_cast<long long>(std::llround(std::max(0.0, seconds) * 1000));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld.%03lld", millis / 3600000, millis / 60000 % 60,
        millis / 1000 % 60, millis % 1000);
    return buffer;
}

// "hh:mm:ss.ttt" or "mm:ss.ttt".
std::optional<double> parseTimestamp(std::string_view text)
{
    // Each further part multiplies the total so far by 60: "01:02:03.5" goes 1, 62, 3723.5. A part
    // must be a number to its last character, so "12x" fails the whole timestamp.
    double total = 0;
    int parts = 0;
    while (!text.empty()) {
        auto colon = text.find(':');
        std::string_view part = text.substr(0, colon);
        double value = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || end != part.data() + part.size() || value < 0)
            return std::nullopt;
        total = total * 60 + value;
        ++parts;
        if (colon == std::string_view::npos)
            break;
        text.remove_prefix(colon + 1);
    }
    if (parts < 2 || parts > 3)
        return std::nullopt;
    return total;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // The carriage return goes as well, so that in a file with CRLF line ends a blank line really
    // is empty and ends its block in parseWebVtt.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::string segmentName(int k, LiveStream::Container container)
{
    // segmentNumber() reads these names back, so the two must change together.
    return "seg" + std::to_string(k) + (container == LiveStream::Container::fmp4 ? ".m4s" : ".ts");
}

int segmentNumber(std::string_view name, LiveStream::Container container)
{
    std::string_view extension = container == LiveStream::Container::fmp4 ? ".m4s" : ".ts";
    if (!name.starts_with("seg") || !name.ends_with(extension))
        return -1;
    // The prefix and the extension cannot overlap, so the length does not go below zero.
    // "seg12.ts" leaves 8 - 3 - 3 = 2 characters, "12".
    std::string_view digits = name.substr(3, name.size() - 3 - extension.size());
    // Nine digits always fit an int. Refusing leading zeros leaves a segment one name only:
    // "seg7.ts" is read, "seg007.ts" is not. The number is not compared with the grid here.
    if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0'))
        return -1;
    int k = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    return error == std::errc() && end == digits.data() + digits.size() ? k : -1;
}

std::string master(const LiveStream::Options& options)
{
    std::string text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n";
    for (std::size_t i = 0; i < options.subtitles.size(); ++i) {
        // A track without a name is counted from 1 for the viewer, while its URI below counts from
        // 0.
        const auto& track = options.subtitles[i];
        text += "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\""
            + quotable(track.name.empty() ? "Subtitles " + std::to_string(i + 1) : track.name) + "\"";
        // A tag that fails the check is left out, as it would be written unescaped.
        if (track.language && languageTag(*track.language))
            text += ",LANGUAGE=\"" + *track.language + "\"";
        text += std::string(",DEFAULT=") + (track.isDefault ? "YES" : "NO")
            + ",AUTOSELECT=YES,FORCED=" + (track.isForced ? "YES" : "NO");
        if (track.isSDH)
            text += ",CHARACTERISTICS=\"public.accessibility.transcribes-spoken-dialog,"
                    "public.accessibility.describes-music-and-sound\"";
        // This index is the `track` that subtitles() takes for the same playlist.
        text += ",URI=\"subs/" + std::to_string(i) + ".m3u8\"\n";
    }
    // The attributes up to CLOSED-CAPTIONS must stay on this one line, and the playlist's URI must
    // be the very next line.
    text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(options.bandwidth);
    if (!options.codecs.empty())
        text += ",CODECS=\"" + quotable(options.codecs) + "\"";
    if (options.resolution)
        text += ",RESOLUTION=" + std::to_string(options.resolution->first) + "x" + std::to_string(options.resolution->second);
    if (options.frameRate && *options.frameRate > 0)
        text += ",FRAME-RATE=" + fixed(*options.frameRate, 3);
    // Names the GROUP-ID used above; without tracks that group does not exist, so the attribute
    // must go too.
    if (!options.subtitles.empty())
        text += ",SUBTITLES=\"subs\"";
    text += ",CLOSED-CAPTIONS=NONE\nvideo.m3u8\n";
    return text;
}

std::string media(const LiveStream::Options& options)
{
    std::string text = mediaHead(options.grid) + "#EXT-X-INDEPENDENT-SEGMENTS\n";
    // Fragmented MP4 segments cannot be decoded without the initialization section; transport
    // stream segments need none.
    if (options.container == LiveStream::Container::fmp4)
        text += "#EXT-X-MAP:URI=\"init.mp4\"\n";
    // An estimate: "#EXTINF:2.002000," and "seg12.m4s" with their line breaks take 28 bytes.
    // Longer entries only make the string grow.
    text.reserve(text.size() + options.grid.lengths.size() * 32);
    for (int k = 0; k < options.grid.count(); ++k)
        text += "#EXTINF:" + fixed(options.grid.lengths[static_cast<std::size_t>(k)], 6) + ",\n"
            + segmentName(k, options.container) + "\n";
    text += "#EXT-X-ENDLIST\n";
    return text;
}

std::string subtitles(const LiveStream::Options& options, int track)
{
    std::string text = mediaHead(options.grid);
    // Relative to the playlist's own address: from "subs/0.m3u8", the entry "0/5.vtt" leads to
    // "subs/0/5.vtt". The lengths are those of the video playlist, so segment k covers the same
    // stretch in both.
    std::string prefix = std::to_string(track) + "/";
    for (int k = 0; k < options.grid.count(); ++k)
        text += "#EXTINF:" + fixed(options.grid.lengths[static_cast<std::size_t>(k)], 6) + ",\n" + prefix
            + std::to_string(k) + ".vtt\n";
    text += "#EXT-X-ENDLIST\n";
    return text;
}

std::vector<Cue> parseWebVtt(std::string_view text)
{
    // With the byte order mark left in, the first line would not start with "WEBVTT" and its block
    // would not be recognized as the header.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    // These are views into `text`; the cues copy what they keep, so they may outlive it.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto newline = text.find('\n');
        lines.push_back(trimmed(text.substr(0, newline)));
        if (newline == std::string_view::npos)
            break;
        text.remove_prefix(newline + 1);
    }
    std::vector<Cue> cues;
    std::size_t i = 0;
    while (i < lines.size()) {
        // One block: lines up to a blank one.
        std::size_t end = i;
        while (end < lines.size() && !lines[end].empty())
            ++end;
        std::size_t timing = i;
        while (timing < end && lines[timing].find("-->") == std::string_view::npos)
            ++timing;
        // The timing line is the first or (after an identifier) the second line of a cue.
        if (timing < end && timing <= i + 1 && !lines[i].starts_with("NOTE") && !lines[i].starts_with("WEBVTT")) {
            std::string_view line = lines[timing];
            auto arrow = line.find("-->");
            auto startTime = parseTimestamp(trimmed(line.substr(0, arrow)));
            std::string_view rest = trimmed(line.substr(arrow + 3));
            // What follows the end time is kept as the cue's settings: "00:01.000 --> 00:04.500
            // align:start" gives 1, 4.5 and "align:start".
            auto space = rest.find_first_of(" \t");
            auto endTime = parseTimestamp(rest.substr(0, space));
            // A cue with an unreadable time, or one that does not end after it starts, is skipped
            // and the parsing goes on.
            if (startTime && endTime && *endTime > *startTime) {
                Cue cue{*startTime, *endTime, space == std::string_view::npos ? "" : std::string(trimmed(rest.substr(space))), {}};
                for (std::size_t j = timing + 1; j < end; ++j)
                    cue.payload += std::string(lines[j]) + "\n";
                cues.push_back(std::move(cue));
            }
        }
        // Steps over the blank line. A second blank line makes an empty block, which yields no cue
        // but still moves on by one.
        i = end + 1;
    }
    return cues;
}

std::string subtitleSegment(const std::vector<Cue>& cues, const LiveGrid& grid, int k, double offset)
{
    // The start is the sum of the lengths before k, as in segmentAt(). A k past the last segment
    // gets an empty span at the movie's end.
    double start = 0;
    for (int j = 0; j < k && j < grid.count(); ++j)
        start += grid.lengths[static_cast<std::size_t>(j)];
    double end = k < grid.count() ? start + grid.lengths[static_cast<std::size_t>(k)] : start;
    // Maps local time zero to the stream's clock of 90000 ticks a second: an offset of 10 s gives
    // 900000. Cue times can therefore stay on the movie's own timeline.
    std::string text = "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:" + std::to_string(std::llround(offset * 90000))
        + ",LOCAL:00:00:00.000\n\n";
    for (const auto& cue : cues) {
        // A cue that crosses a cut is written into both segments with its full times. With lengths
        // 4, 4 and 2, a cue from 3 to 5 is in segments 0 and 1, one from 4 to 5 only in 1. Without
        // matching cues the header alone is returned.
        if (cue.start >= end || cue.end <= start)
            continue;
        // The payload already ends its lines, so the last line break here makes the blank line
        // that closes the cue.
        text += timestamp(cue.start) + " --> " + timestamp(cue.end) + (cue.settings.empty() ? "" : " " + cue.settings)
            + "\n" + cue.payload + "\n";
    }
    return text;
}

}  // namespace LivePlaylists

}  // namespace telvane::airplay
