// Generating the test movies: lavfi test pictures and tones, a SubRip file and a tiny PGS
// (Blu-ray picture subtitle) stream written by hand, muxed by ffmpeg into the asked container.
#include "common/MediaFixtures.h"

#include "common/TestSupport.h"
#include "prepare/Tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

namespace telvane::test {

namespace fs = std::filesystem;

namespace {

// One mutex guards the file generators and the cache in movie(). It is not recursive, so code that
// runs with it held must call subRipFileLocked() and not MediaFixtures::subRipFile(), which would
// deadlock.
std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

// The directory is made on the first call only; later calls return the stored path.
const fs::path& mediaDir()
{
    static const fs::path dir = [] {
        fs::path path = isolatedRoot() / "media";
        fs::create_directories(path);
        return path;
    }();
    return dir;
}

// The bytes go to a ".part" file that is then renamed. The callers take an existing file as
// finished, so a half-written one must never carry the final name.
void writeBytes(const fs::path& file, const std::string& bytes)
{
    fs::path part = file;
    part += ".part";
    {
        // The inner scope closes the stream, which flushes it, before the rename.
        std::ofstream out(part, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    fs::rename(part, file);
}

// The classic locale keeps the decimal separator a point whatever the global locale is, as ffmpeg
// expects: 0.5 gives "0.5" and 1.0 gives "1".
std::string text(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// --- A PGS stream: one 8x2 picture shown at 0.1 s and cleared at 0.5 s ---------------------

void put16(std::string& out, unsigned value)
{
    // High byte first, as PGS stores its numbers: 0x1234 becomes 0x12, 0x34.
    out += char((value >> 8) & 0xFF);
    out += char(value & 0xFF);
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

// Puts the 13-byte header before the data: "PG", presentation time, a decoding time left at 0,
// type and data size. Times are in 90 kHz ticks. The size field has 16 bits, so data must stay
// below 65536 bytes.
std::string segment(std::uint32_t pts, unsigned type, const std::string& data)
{
    std::string out = "PG";
    put32(out, pts);
    put32(out, 0);
    out += char(type);
    put16(out, unsigned(data.size()));
    return out + data;
}

// Builds the segments for one moment in the order a decoder needs them: composition, window, then
// palette and object when showing, and the end marker. The clearing set names no objects, which is
// what takes the picture off the screen, so it needs neither palette nor object.
std::string displaySet(std::uint32_t pts, bool show)
{
    constexpr unsigned width = 8, height = 2;
    std::string composition;
    put16(composition, 64);  // video size
    put16(composition, 32);
    composition += char(0x10);  // frame rate
    put16(composition, show ? 0 : 1);
    composition += char(show ? 0x80 : 0x00);  // epoch start, or a normal update
    composition += char(0);                   // palette update flag
    composition += char(0);                   // palette id
    composition += char(show ? 1 : 0);        // objects
    if (show) {
        put16(composition, 0);  // object id
        composition += char(0);  // window id
        composition += char(0);  // not cropped
        // The object's position has to agree with the window below, which starts at the same 10,
        // 10 and is exactly as large as the picture.
        put16(composition, 10);
        put16(composition, 10);
    }
    std::string window;
    window += char(1);
    window += char(0);
    put16(window, 10);
    put16(window, 10);
    put16(window, width);
    put16(window, height);

    std::string out = segment(pts, 0x16, composition) + segment(pts, 0x17, window);
    if (show) {
        // Defines colour entry 1, the one the runs below refer to.
        std::string palette{char(0), char(0), char(1), char(235), char(128), char(128), char(255)};
        out += segment(pts, 0x14, palette);
        std::string rle;
        for (unsigned line = 0; line < height; ++line)
            rle += std::string{char(0), char(0x80 | width), char(1), char(0), char(0)};  // a run of colour 1, end of line
        std::string object;
        put16(object, 0);
        object += char(0);     // version
        object += char(0xC0);  // first and last fragment
        // The length also counts the four bytes of width and height that follow it: 2 lines of 5
        // bytes plus 4 gives 14. It is a 24-bit field, hence the single top byte before put16.
        std::uint32_t length = std::uint32_t(rle.size() + 4);
        object += char((length >> 16) & 0xFF);
        put16(object, length & 0xFFFF);
        put16(object, width);
        put16(object, height);
        out += segment(pts, 0x15, object + rle);
    }
    return out + segment(pts, 0x80, "");
}

// 9000 and 45000 ticks of 90 kHz are 0.1 s and 0.5 s, so both fall inside a movie of the default
// length. Call with the lock held.
fs::path pgsFile()
{
    fs::path file = mediaDir() / "pictures.sup";
    if (!fs::exists(file))
        writeBytes(file, displaySet(9000, true) + displaySet(45000, false));
    return file;
}

// The content does not matter, because an attachment is stored as plain bytes and its type is
// given on the command line.
fs::path fontFile()
{
    fs::path file = mediaDir() / "font.ttf";
    if (!fs::exists(file))
        writeBytes(file, "not really a font\n");
    return file;
}

// The caller must hold lock(), or two threads could write the same ".part" file.
fs::path subRipFileLocked()
{
    fs::path file = mediaDir() / "cue.srt";
    if (!fs::exists(file))
        writeBytes(file, "1\n00:00:00,100 --> 00:00:00,900\nHello there\n\n");
    return file;
}

// --- The ffmpeg command line for a movie description ---------------------------------------

std::string describe(const MovieSpec& spec)
{
    // The result is the cache key in movie(), so each field that changes the output has to be in
    // it; a new MovieSpec field left out would make different specs share one file. The default
    // spec gives "mkv|1|h264,yuv420p,320x240,,0,0|||00".
    std::ostringstream key;
    key.imbue(std::locale::classic());
    key << spec.container << '|' << spec.duration << '|';
    if (spec.video)
        key << spec.video->codec << ',' << spec.video->pixelFormat << ',' << spec.video->width << 'x' << spec.video->height << ','
            << spec.video->tag << ',' << spec.video->hdr << ',' << spec.video->keyframeInterval;
    key << '|';
    for (const auto& audio : spec.audio)
        key << audio.codec << ',' << audio.layout << ',' << audio.language.value_or("-") << ',' << audio.title.value_or("-")
            << ',' << audio.isDefault << ';';
    key << '|';
    for (const auto& subtitle : spec.subtitles)
        key << subtitle.codec << ',' << subtitle.language.value_or("-") << ',' << subtitle.title.value_or("-") << ','
            << subtitle.isDefault << subtitle.isForced << subtitle.hearingImpaired << ';';
    key << '|' << spec.coverPicture << spec.dataStream;
    return key.str();
}

// Maps a codec name to the ffmpeg encoder that produces it. A name not in the table is passed on
// as it is.
std::string videoEncoder(const std::string& codec)
{
    static const std::map<std::string, std::string> encoders{
        {"h264", "libx264"}, {"hevc", "libx265"}, {"mpeg2video", "mpeg2video"}, {"vp9", "libvpx-vp9"}, {"mpeg4", "mpeg4"}};
    auto found = encoders.find(codec);
    return found == encoders.end() ? codec : found->second;
}

std::string audioEncoder(const std::string& codec)
{
    static const std::map<std::string, std::string> encoders{{"dts", "dca"}, {"mp3", "libmp3lame"}, {"opus", "libopus"}};
    auto found = encoders.find(codec);
    return found == encoders.end() ? codec : found->second;
}

// The PGS input already has the wanted format and is copied. DVD subtitles are encoded from that
// same picture stream, and text formats from the SubRip file.
std::string subtitleEncoder(const std::string& codec)
{
    if (codec == "subrip")
        return "srt";
    if (codec == "hdmv_pgs_subtitle")
        return "copy";
    if (codec == "dvd_subtitle")
        return "dvdsub";
    return codec;
}

// Decides which input a subtitle starts from: ffmpeg converts text to text and pictures to
// pictures, but not one into the other.
bool isPicture(const std::string& codec) { return codec == "hdmv_pgs_subtitle" || codec == "dvd_subtitle"; }

// The format must be named because movie() writes to a name ending in ".part", from which ffmpeg
// cannot tell the container.
std::string muxer(const std::string& container)
{
    if (container == "mkv")
        return "matroska";
    if (container == "m4a")
        return "mp4";
    return container;
}

void labels(std::vector<std::string>& args, const std::string& stream, const std::optional<std::string>& language,
    const std::optional<std::string>& title)
{
    if (language)
        args.insert(args.end(), {"-metadata:s:" + stream, "language=" + *language});
    if (title)
        args.insert(args.end(), {"-metadata:s:" + stream, "title=" + *title});
}

// Order matters to ffmpeg: options apply to the next file named, so all inputs come first, then
// the maps and per-stream options, and the output path last. "-y" lets a leftover ".part" file be
// overwritten.
std::vector<std::string> arguments(const MovieSpec& spec, const fs::path& output)
{
    const std::string duration = text(spec.duration);
    std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    std::vector<std::string> maps;
    int input = 0;
    // Each input supplies one stream, mapped in the order added. With a video, two audio tracks
    // and a cover, the maps are 0:0, 1:0, 2:0 and 3:0. They are collected apart because "-map" is
    // an output option and must follow the last input.
    auto addInput = [&](std::vector<std::string> inputArgs) {
        args.insert(args.end(), inputArgs.begin(), inputArgs.end());
        maps.insert(maps.end(), {"-map", std::to_string(input++) + ":0"});
    };

    if (spec.video)
        addInput({"-f", "lavfi", "-i",
            "testsrc2=s=" + std::to_string(spec.video->width) + "x" + std::to_string(spec.video->height) + ":r=25:d=" + duration});
    for (const auto& audio : spec.audio)
        addInput({"-f", "lavfi", "-i", "sine=f=440:d=" + duration + ":sample_rate=48000,aformat=channel_layouts=" + audio.layout});
    for (const auto& subtitle : spec.subtitles)
        addInput({"-i", (isPicture(subtitle.codec) ? pgsFile() : subRipFileLocked()).string()});
    // 0.04 s is a single frame at the source's default 25 frames a second.
    if (spec.coverPicture)
        addInput({"-f", "lavfi", "-i", "color=c=red:s=64x64:d=0.04"});
    args.insert(args.end(), maps.begin(), maps.end());

    int videoStreams = 0;
    if (spec.video) {
        const auto& video = *spec.video;
        args.insert(args.end(), {"-c:v:0", videoEncoder(video.codec), "-pix_fmt:v:0", video.pixelFormat});
        if (video.codec == "hevc")
            args.insert(args.end(), {"-x265-params", "log-level=error"});
        if (!video.tag.empty())
            args.insert(args.end(), {"-tag:v:0", video.tag});
        // A threshold of 0 turns off scene-change detection, which could otherwise add key frames
        // between the asked ones.
        if (video.keyframeInterval > 0)
            args.insert(args.end(), {"-g:v:0", std::to_string(video.keyframeInterval), "-sc_threshold:v:0", "0"});
        // These options do not touch the pixel format; a 10-bit one has to be asked for through
        // pixelFormat.
        if (video.hdr)
            args.insert(args.end(),
                {"-color_primaries:v:0", "bt2020", "-color_trc:v:0", "smpte2084", "-colorspace:v:0", "bt2020nc"});
        ++videoStreams;
    }
    if (spec.coverPicture) {
        // The cover is a video stream too: v:1 beside a real video, v:0 in an audio-only file.
        std::string stream = "v:" + std::to_string(videoStreams);
        args.insert(args.end(), {"-c:" + stream, "mjpeg", "-disposition:" + stream, "attached_pic"});
    }
    for (size_t i = 0; i < spec.audio.size(); ++i) {
        const auto& audio = spec.audio[i];
        std::string stream = "a:" + std::to_string(i);
        // The explicit "0" clears the flags, so that ffmpeg does not mark a track as default by
        // itself.
        args.insert(args.end(), {"-c:" + stream, audioEncoder(audio.codec), "-disposition:" + stream, audio.isDefault ? "default" : "0"});
        labels(args, stream, audio.language, audio.title);
    }
    for (size_t i = 0; i < spec.subtitles.size(); ++i) {
        const auto& subtitle = spec.subtitles[i];
        std::string stream = "s:" + std::to_string(i);
        // Flags are joined with "+": a default, forced track gets "default+forced", and one
        // without flags gets "0".
        std::string flags = subtitle.isDefault ? "default" : "";
        if (subtitle.isForced)
            flags += flags.empty() ? "forced" : "+forced";
        if (subtitle.hearingImpaired)
            flags += flags.empty() ? "hearing_impaired" : "+hearing_impaired";
        args.insert(args.end(), {"-c:" + stream, subtitleEncoder(subtitle.codec), "-disposition:" + stream, flags.empty() ? "0" : flags});
        labels(args, stream, subtitle.language, subtitle.title);
    }
    if (spec.dataStream) {
        if (spec.container == "mkv")
            args.insert(args.end(), {"-attach", fontFile().string(), "-metadata:s:t:0", "mimetype=application/x-truetype-font"});
        else
            args.insert(args.end(), {"-timecode", "00:00:00:00"});
    }
    // DTS and TrueHD encoders are marked experimental.
    args.insert(args.end(), {"-strict", "experimental", "-t", duration, "-f", muxer(spec.container), output.string()});
    return args;
}

}  // namespace

bool MediaFixtures::available() { return Tools::ffmpeg().has_value() && Tools::ffprobe().has_value(); }

fs::path MediaFixtures::subRipFile()
{
    std::lock_guard guard(lock());
    return subRipFileLocked();
}

// The lock is held while ffmpeg runs, so threads asking for the same spec get one file made once,
// and other callers wait. Failures are not cached: a later call with that spec tries again.
fs::path MediaFixtures::movie(const MovieSpec& spec)
{
    std::lock_guard guard(lock());
    static std::map<std::string, fs::path> made;
    const std::string key = describe(spec);
    if (auto found = made.find(key); found != made.end())
        return found->second;
    if (!available()) {
        ADD_FAILURE() << "ffmpeg is not installed";
        return {};
    }
    std::ostringstream name;
    // The count of finished movies keeps names distinct even if two keys hash alike. It is written
    // before std::hex, so it stays decimal.
    name << "movie-" << made.size() << "-" << std::hex << std::hash<std::string>()(key) << "." << spec.container;
    fs::path file = mediaDir() / name.str();
    fs::path part = file;
    part += ".part";
    Tools::Output output = Tools::run(*Tools::ffmpeg(), arguments(spec, part));
    if (output.status != 0) {
        ADD_FAILURE() << "ffmpeg could not make " << key << ":\n" << output.stderrText();
        // ffmpeg may have failed before creating the file, so an error from the removal is
        // ignored.
        std::error_code ignored;
        fs::remove(part, ignored);
        return {};
    }
    // Only a movie that ffmpeg finished with status 0 gets its final name and a cache entry.
    fs::rename(part, file);
    made.emplace(key, file);
    return file;
}

// Takes no lock, since it only reads. The result is empty when the tools are not installed.
std::vector<std::string> MediaFixtures::probeEntries(const fs::path& file, const std::string& entries)
{
    std::vector<std::string> lines;
    if (!available())
        return lines;
    // "noprint_wrappers=1" drops the section header and footer lines, leaving the bare "key=value"
    // lines. Values of several streams therefore follow one another with nothing between them.
    Tools::Output output = Tools::run(*Tools::ffprobe(),
        {"-v", "error", "-show_entries", entries, "-of", "default=noprint_wrappers=1", file.string()});
    std::istringstream in(output.stdout);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

}  // namespace telvane::test
