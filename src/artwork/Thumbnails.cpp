// Making, finding and reading scrub-thumbnail strips.
#include "artwork/Thumbnails.h"

#include "artwork/Poster.h"
#include "prepare/Tools.h"
#include "support/Diagnostics.h"
#include "support/Paths.h"
#include "support/Text.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

namespace telvane {

namespace fs = std::filesystem;

namespace {

// The manifest marks a finished strip: existing() goes by it alone, and generate() writes it last,
// once the frames are counted. A folder with frames but no manifest is never taken for a strip.
constexpr std::string_view manifestName = "strip.json";

// Must match the "%04d.jpg" pattern in ffmpegArguments, since image() finds a frame by this name
// alone. Frame 7 is "0007.jpg"; frame 12345 simply takes five digits.
std::string frameName(std::int64_t number)
{
    char name[32];
    std::snprintf(name, sizeof name, "%04lld.jpg", static_cast<long long>(number));
    return name;
}

// ffmpeg reads "%" in an output name as the start of a frame-number pattern.
std::string escapePercent(const std::string& text)
{
    // A folder "/a%b" becomes "/a%%b", which ffmpeg reads back as one sign. Only the folder goes
    // through here, not the frame pattern added after it.
    std::string escaped;
    for (char c : text) {
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    return escaped;
}

// An unreadable folder gives 0, and an error midway ends the loop with the count so far.
std::int64_t countFrames(const fs::path& folder)
{
    std::int64_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && name.ends_with(".jpg"))
            ++count;
    }
    return count;
}

// Written beside the manifest and renamed over it, so no reader sees half of one.
void writeManifest(const fs::path& folder, const std::string& text)
{
    const fs::path file = folder / manifestName;
    const fs::path temporary = folder / (std::string(manifestName) + ".part");
    std::error_code ignored;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the check, so that a write error that shows only on flushing is caught
        // too.
        out.close();
        if (!out) {
            fs::remove(temporary, ignored);
            return;
        }
    }
    std::error_code error;
    fs::rename(temporary, file, error);
    if (error)
        fs::remove(temporary, ignored);
}

}  // namespace

Thumbnails::Thumbnails(fs::path folder, double interval, std::int64_t count)
    : folder_(std::move(folder)), interval_(interval), count_(count)
{
}

fs::path Thumbnails::folder(const fs::path& source)
{
    return Paths::cacheHome() / "Telvane" / "Thumbs" / Poster::sourceKey(source);
}

// 7200 s gives 24 s between frames; 600 s would give 2 and is raised to 5. An unknown duration of
// 0 also gives 5.
double Thumbnails::intervalFor(double duration) { return std::max(5.0, std::round(duration / 300)); }

std::optional<Thumbnails::Manifest> Thumbnails::decodeManifest(std::string_view text)
{
    // With exceptions turned off, bad text comes back as a discarded value instead of a throw.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    auto interval = json.find("interval");
    auto count = json.find("count");
    if (interval == json.end() || !interval->is_number() || count == json.end())
        return std::nullopt;
    Manifest manifest;
    manifest.interval = interval->get<double>();
    // is_number_integer is true of unsigned values too, so the unsigned case comes first and is
    // bounded before the cast. A count written as 300.0 is a float and is refused.
    if (count->is_number_unsigned()) {
        auto value = count->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        manifest.count = static_cast<std::int64_t>(value);
    } else if (count->is_number_integer()) {
        manifest.count = count->get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    // frameNumber divides by the interval and clamps to the count, so neither may be zero.
    if (manifest.count < 1 || !(manifest.interval > 0) || !std::isfinite(manifest.interval))
        return std::nullopt;
    return manifest;
}

std::string Thumbnails::encodeManifest(const Manifest& manifest)
{
    // The ordered type keeps insertion order, so "interval" is written before "count".
    nlohmann::ordered_json json;
    // Whole seconds are written as integers: {"interval":24,"count":300}.
    if (manifest.interval == std::trunc(manifest.interval) && std::abs(manifest.interval) < 9.0e15)
        json["interval"] = static_cast<std::int64_t>(manifest.interval);
    else
        json["interval"] = manifest.interval;
    json["count"] = manifest.count;
    return json.dump();
}

std::int64_t Thumbnails::expectedCount(double duration, double interval)
{
    // With no usable duration a single frame is expected. Otherwise 7200 s at 24 s gives 300.
    if (!(duration > 0) || !(interval > 0) || !std::isfinite(duration))
        return 1;
    return std::max<std::int64_t>(1, std::llround(duration / interval));
}

std::vector<std::string> Thumbnails::ffmpegArguments(const fs::path& source, const fs::path& folder, double interval,
    bool isHDR, bool hardware, bool keyFramesOnly, bool keyFramesByIndex)
{
    // fps comes first so that tone mapping and scaling run only on the frames that are kept. For
    // 24 s of SDR the chain is "fps=1/24,scale=480:-2"; the -2 keeps the proportions with an even
    // height.
    std::string filter = "fps=1/" + Poster::wholeSeconds(interval) + ",";
    if (isHDR)
        filter += Poster::toneMapChain;
    filter += "scale=480:-2";
    std::vector<std::string> arguments{"-v", "error"};
    // ffmpeg applies options to the file that follows them, so the decoding options have to stand
    // before "-i".
    if (hardware)
        arguments.insert(arguments.end(), {"-hwaccel", "auto"});
    if (keyFramesOnly) {
        // Frame threads hand every skipped packet from thread to thread; that, not decoding the
        // key frames, is most of the time of a strip.
        if (keyFramesByIndex)
            arguments.insert(arguments.end(), {"-discard", "nokey"});
        else
            arguments.insert(arguments.end(), {"-thread_type", "slice"});
        // Needed in both cases: the decoder drops whatever other packets still reach it.
        arguments.insert(arguments.end(), {"-skip_frame", "nokey"});
    }
    // "-y" lets a later attempt write over the frames an earlier one left in the same folder.
    arguments.insert(arguments.end(), {"-i", source.string(), "-an", "-sn", "-vf", filter, "-q:v", "6", "-y",
                                          escapePercent(folder.string()) + "/%04d.jpg"});
    return arguments;
}

std::shared_ptr<Thumbnails> Thumbnails::existing(const fs::path& source)
{
    const fs::path strip = folder(source);
    std::error_code error;
    // A missing manifest shows up here as an error, and an oversized file is turned away before it
    // is read.
    auto size = fs::file_size(strip / manifestName, error);
    if (error || size > 64 * 1024)  // ours are a few dozen bytes
        return nullptr;
    std::ifstream in(strip / manifestName, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened is not bad(); it yields empty text, which decodeManifest
    // refuses.
    if (in.bad())
        return nullptr;
    auto manifest = decodeManifest(text);
    if (!manifest)
        return nullptr;
    // The frame files are not counted again; image() returns null for one that is gone.
    return std::make_shared<Thumbnails>(strip, manifest->interval, manifest->count);
}

Task<std::shared_ptr<Thumbnails>> Thumbnails::generate(ToolPaths tools, fs::path source)
{
    assertMainThread();
    const auto& ffmpeg = tools.ffmpeg;
    if (!ffmpeg)
        co_return nullptr;
    // Fixed before the first await, so that a later change of working directory cannot part the
    // file ffmpeg reads from the one that named the folder.
    if (source.is_relative()) {
        std::error_code ignored;
        source = fs::absolute(source, ignored);
    }

    const fs::path strip = folder(source);
    std::error_code ignored;
    // Old frames must go first: a leftover "0250.jpg" would be counted by countFrames as part of
    // the new strip.
    fs::remove_all(strip, ignored);
    fs::create_directories(strip, ignored);
    // A strip that is not made (a failure, no frames, a cancelled task) leaves no folder behind.
    struct Unfinished {
        // Refers to the coroutine's own `strip`, which is declared earlier and so outlives this
        // object.
        const fs::path& folder;
        bool made = false;
        ~Unfinished()
        {
            std::error_code error;
            if (!made)
                fs::remove_all(folder, error);
        }
    } unfinished{strip};

    const Poster::Probe info = co_await Poster::probe(tools, source);
    const double interval = intervalFor(info.duration);
    const auto started = std::chrono::steady_clock::now();

    // The job owns copies of the tool path and arguments, because it runs on a worker thread. A
    // system_error counts as a failed run, so that the loop below can go on to its next attempt.
    const auto runFfmpeg = [tool = *ffmpeg](std::vector<std::string> arguments) {
        return [tool, arguments = std::move(arguments)](std::stop_token stop) {
            try {
                return Tools::run(tool, arguments, {}, stop).status == 0;
            } catch (const std::system_error&) {
                return false;
            }
        };
    };
    std::optional<bool> hardwareUsed;
    // Hardware decoding is tried first, then software. The choice that worked is kept for the full
    // decode further down.
    for (bool hardware : {true, false}) {
        // Named, not a temporary in the co_await: GCC 12 would destroy a temporary twice.
        auto run = runFfmpeg(ffmpegArguments(source, strip, interval, info.isHDR, hardware, true, info.keyFramesByIndex));
        bool succeeded = co_await background(run);
        // A run we stopped is not a failure of ffmpeg: end without logging or retrying.
        co_await checkCancellation();
        if (succeeded) {
            hardwareUsed = hardware;
            break;
        }
        logger().error(std::string("thumbnails: ffmpeg failed (hardware ") + Text::boolText(hardware) + ")");
    }
    if (!hardwareUsed)
        co_return nullptr;

    // One missing frame is tolerated: with 300 expected, 299 are enough and 298 lead to the full
    // decode.
    std::int64_t count = countFrames(strip);
    // Key frames alone do not reach every point of a movie that has few of them (a short clip
    // may have one, and ffmpeg then writes nothing): decode every frame instead.
    if (count + 1 < expectedCount(info.duration, interval)) {
        auto run = runFfmpeg(ffmpegArguments(source, strip, interval, info.isHDR, *hardwareUsed, false));
        bool succeeded = co_await background(run);
        co_await checkCancellation();
        // If the full decode fails, the count from the key frames stands.
        if (succeeded)
            count = countFrames(strip);
    }
    if (count == 0)
        co_return nullptr;
    unfinished.made = true;
    // A failed write is not reported: the strip returned below still works, but existing() will
    // not find it later.
    writeManifest(strip, encodeManifest({interval, count}));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logger().notice("thumbnails: " + std::to_string(count) + " frames every " + Poster::wholeSeconds(interval) + " s in "
        + Poster::wholeSeconds(elapsed) + " s for " + source.filename().string());
    co_return std::make_shared<Thumbnails>(strip, interval, count);
}

std::int64_t Thumbnails::frameNumber(double at) const
{
    // At 754.6 s with an interval of 24, 31.4 is cut to 31 and gives frame 32, which covers 744 to
    // 768 s.
    double number = std::trunc(at / interval_) + 1;
    // Written as a negation so that NaN, like a negative time, ends up at frame 1.
    if (!(number >= 1))
        return 1;
    // Compared as doubles before the cast, because converting a value too large for int64 is
    // undefined.
    if (number >= static_cast<double>(count_))
        return count_;
    return static_cast<std::int64_t>(number);
}

std::shared_ptr<const Image> Thumbnails::image(double at)
{
    assertMainThread();
    // The constructor accepts any count, and with 0 frameNumber would name a frame 0.
    if (count_ < 1)
        return nullptr;
    const std::int64_t number = frameNumber(at);
    if (auto cached = cache_.find(number); cached != cache_.end())
        return cached->second;
    auto loaded = Image::load(folder_ / frameName(number));
    // A failed load is not kept, so the next request for this frame tries the disk again.
    if (loaded)
        cache_.emplace(number, loaded);
    return loaded;
}

}  // namespace telvane
