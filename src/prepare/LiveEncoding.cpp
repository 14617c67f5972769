// The live encoding's choices, its ffmpeg arguments, the hardware HEVC speed trial and the
// WebVTT copies of the subtitles.
#include "prepare/LiveEncoding.h"

#include "prepare/HevcEncoderCache.h"
#include "prepare/PathArgument.h"
#include "prepare/Tools.h"
#include "subtitles/Language.h"
#include "support/Paths.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

namespace telvane {

namespace fs = std::filesystem;

namespace {

// Works out how a movie is encoded while it streams and supplies what the stream needs beside it.
// make() fixes codec, picture size and audio from the probe and plan; arguments() turns that into
// one ffmpeg run over a range of segments, while codecs() and bandwidth() describe the same
// choices to the receiver. A timed trial, kept in a cache file, decides whether a hardware HEVC
// encoder is fast enough, and text subtitles are converted one by one to WebVTT.
constexpr const char* videoBitrate = "10M";
constexpr const char* videoMaxrate = "14M";
// The same limit as videoMaxrate, as a number for bandwidth(); change both together.
constexpr std::int64_t videoMaxrateBits = 14'000'000;

std::string decimal(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
}

void append(std::vector<std::string>& args, std::initializer_list<std::string> more) { args.insert(args.end(), more); }

// H.264 level 4.0 carries 1080p up to 30 frames a second; faster pictures need 4.2.
bool highFrameRate(const LiveEncoding& encoding) { return encoding.frameRate.value_or(25) > 30.5; }

}  // namespace

LiveEncoding LiveEncoding::make(const MediaInfo& info, const Plan& plan, const Choices& choices)
{
    LiveEncoding encoding;
    encoding.segmentSeconds = choices.segmentSeconds;
    encoding.segments = choices.segments;
    // Chosen before the streams are walked, because the scaling below depends on the codec.
    if (choices.fastHevc) {
        encoding.video = Video::hevc;
        encoding.hevc = *choices.fastHevc;
    }
    encoding.videoIndex = plan.videoIndex;
    encoding.audioIndex = plan.audioIndex;
    for (const auto& stream : info.streams) {
        if (stream.index == plan.videoIndex) {
            encoding.frameRate = stream.frameRate;
            // On the CPU at most 1920×1080 (a hardware encoder takes the picture as it is), the
            // shape kept, even sizes as the encoders want them.
            int width = std::max(stream.width, 2), height = std::max(stream.height, 2);
            // The tighter limit wins and nothing is enlarged. 4096×2160 gives min(1, 0.46875,
            // 0.5), so 1920×1012: the height of 1012.5 is rounded down to an even number.
            double scale = encoding.video == Video::hevc ? 1.0 : std::min({1.0, 1920.0 / width, 1080.0 / height});
            encoding.width = static_cast<int>(std::floor(width * scale / 2)) * 2;
            encoding.height = static_cast<int>(std::floor(height * scale / 2)) * 2;
        }
        if (plan.audioIndex && stream.index == *plan.audioIndex) {
            bool dolby = stream.codec == "ac3" || stream.codec == "eac3";
            // AAC is copied whatever the receiver; AC-3 and E-AC-3 only if it takes them. Any
            // other codec becomes AAC stereo, and bandwidth() relies on the codec and channel
            // count set here.
            encoding.copyAudio = stream.codec == "aac" || (dolby && choices.receiverTakesDolby);
            encoding.audioCodec = encoding.copyAudio ? stream.codec : "aac";
            encoding.audioChannels = encoding.copyAudio ? std::max(stream.channels, 1) : 2;
        }
    }
    return encoding;
}

// Builds one run's command line, where order matters: options before -i apply to the source, those
// after it to the output. With 2-second segments, a run for [30, 45) seeks to 60, lasts 30 seconds
// and shifts its timestamps by 61.
std::vector<std::string> LiveEncoding::arguments(const fs::path& source, int first, int end, const fs::path& playlist,
    const fs::path& pattern, const std::string& initName) const
{
    const double S = segmentSeconds;
    std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    if (first > 0)
        append(args, {"-ss", decimal(first * S)});
    // A damaged stretch of the source costs a few frames, not the run.
    append(args, {"-err_detect", "ignore_err", "-i", pathArgument(source)});
    append(args, {"-map", "0:" + std::to_string(videoIndex)});
    if (audioIndex)
        append(args, {"-map", "0:" + std::to_string(*audioIndex)});
    // The run that reaches the end of the grid gets no length, so it goes on to the end of the
    // source.
    if (end < segments)
        append(args, {"-t", decimal((end - first) * S)});

    bool scaled = false;
    if (video == Video::hevc) {
        auto hevcArgs = hevc.arguments(false, videoBitrate);
        args.insert(args.end(), hevcArgs.begin(), hevcArgs.end());
        append(args, {"-maxrate", videoMaxrate, "-bufsize", "20M"});
        // Forced key frames must be IDR frames of closed GOPs, or a segment needs the one before.
        if (hevc.kind == HevcEncoder::Kind::x265 || hevc.kind == HevcEncoder::Kind::nvenc)
            append(args, {"-forced-idr", "1"});
        if (hevc.kind == HevcEncoder::Kind::x265) {
            auto params = std::find(args.begin(), args.end(), "-x265-params");
            // Added to the existing value, since a second -x265-params would replace the first and
            // lose its settings.
            if (params != args.end() && std::next(params) != args.end())
                *std::next(params) += ":open-gop=0";
            else
                append(args, {"-x265-params", "open-gop=0"});
        }
    } else {
        append(args, {"-c:v", "libx264", "-preset", "veryfast", "-b:v", videoBitrate, "-maxrate", videoMaxrate, "-bufsize",
                      "20M", "-pix_fmt", "yuv420p", "-profile:v", "high", "-level:v", highFrameRate(*this) ? "4.2" : "4.0"});
        // Sizes stay 0 when make() found no stream with the plan's video index; then no scale
        // filter is added.
        scaled = width > 0 && height > 0;
    }
    if (scaled)
        append(args, {"-vf", "scale=" + std::to_string(width) + ":" + std::to_string(height)});

    // After the seek, t counts from the start of this run, so with S = 2 key frames are forced at
    // 0, 2, 4 and so on. The hls muxer cuts only at key frames, so these must fall on the same
    // grid as -hls_time.
    append(args, {"-force_key_frames", "expr:gte(t,n_forced*" + decimal(S) + ")"});
    if (audioIndex) {
        if (copyAudio)
            append(args, {"-c:a", "copy"});
        else
            append(args, {"-c:a", "aac", "-b:a", "192k", "-ac", "2"});
    }
    // Media time is movie time + 1 s in every run, so segments of different runs join; the
    // second keeps decode delays and audio priming of the first run from going negative.
    append(args, {"-output_ts_offset", decimal(first * S + 1)});
    append(args, {"-f", "hls", "-hls_time", decimal(S), "-hls_list_size", "0", "-hls_playlist_type", "event", "-hls_flags",
                  "independent_segments"});
    // frag_discont tells the MP4 muxer that the fragments do not continue from zero, so a run's
    // time offset stays in their decode times.
    if (fragmented())
        append(args, {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", initName, "-hls_segment_options",
                      "movflags=+frag_discont+negative_cts_offsets"});
    else
        append(args, {"-hls_segment_type", "mpegts"});
    // Numbering starts at `first`, so a segment has the same file number whichever run writes it.
    append(args, {"-start_number", std::to_string(first), "-hls_segment_filename", pathArgument(pattern), pathArgument(playlist)});
    return args;
}

std::string LiveEncoding::codecs() const
{
    std::string text;
    if (video == Video::hevc) {
        // Main profile; level 4 / 4.1 up to 1080p at 30 / 60 frames a second, 5 / 5.1 up to 2160p.
        bool large = width > 1920 || height > 1080;
        // The number after L is 30 times the level: 153 is level 5.1 and 120 is level 4.
        text = large ? (highFrameRate(*this) ? "hvc1.1.6.L153.90" : "hvc1.1.6.L150.90")
                     : (highFrameRate(*this) ? "hvc1.1.6.L123.90" : "hvc1.1.6.L120.90");
    } else {
        // The last two hex digits are ten times the level: 2a is 42, 28 is 40. They must agree
        // with the -level:v in arguments(); both ask highFrameRate().
        text = highFrameRate(*this) ? "avc1.64002a" : "avc1.640028";  // High, level 4.2 / 4.0
    }
    if (audioCodec == "aac")
        text += ",mp4a.40.2";
    else if (audioCodec == "ac3")
        text += ",ac-3";
    else if (audioCodec == "eac3")
        text += ",ec-3";
    return text;
}

std::int64_t LiveEncoding::bandwidth() const
{
    std::int64_t audio = 0;
    // Matches the -b:a of a re-encode. The branches below are for copied audio, whose real rate is
    // not looked up, so a figure is assumed for each codec.
    if (!audioCodec.empty() && !copyAudio)
        audio = 192'000;
    else if (audioCodec == "aac")
        audio = 128'000 * std::max(1, (audioChannels + 1) / 2);
    else if (audioCodec == "ac3")
        audio = 640'000;
    else if (audioCodec == "eac3")
        audio = 1'536'000;
    return videoMaxrateBits + audio;
}

double hevcTrialSpeed(const fs::path& ffmpeg, const HevcEncoder& encoder, std::stop_token stop)
{
    // Four seconds of a busy 1080p picture, the source's decode left out of it.
    constexpr double seconds = 4;
    std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
        "testsrc2=size=1920x1080:rate=25:duration=" + decimal(seconds)};
    auto videoArgs = encoder.arguments(false, videoBitrate);
    args.insert(args.end(), videoArgs.begin(), videoArgs.end());
    // The null muxer throws the output away, so no disk writing is timed.
    append(args, {"-f", "null", "-"});
    auto began = std::chrono::steady_clock::now();
    try {
        Tools::RunOptions options;
        options.killAfter = 1;
        auto output = Tools::run(ffmpeg, args, {}, stop, options);
        if (output.status != 0 || output.signal || stop.stop_requested())
            return 0;
    } catch (const std::system_error&) {
        return 0;
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Process start-up is part of the time. Four seconds encoded in two give 2.0; reaching 1.5
    // takes about 2.67 seconds or less.
    return took > 0 ? seconds / took : 0;
}

std::optional<HevcEncoder> liveHevcEncoder(std::stop_token stop)
{
    const auto& ffmpeg = Tools::ffmpeg();
    if (!ffmpeg)
        return std::nullopt;
    HevcEncoder encoder = HevcEncoder::detected(false);
    if (encoder.kind == HevcEncoder::Kind::x265)
        return std::nullopt;  // on the CPU H.264 is the live codec

    // The trial's answer, kept beside the encoder cache for this ffmpeg and encoder.
    static std::mutex lock;
    // Held through the trial, so a second caller waits and can then read the kept answer instead
    // of running a trial that would slow both.
    std::lock_guard guard(lock);
    fs::path file = Paths::cacheHome() / "Telvane" / "live-hevc.json";
    auto key = HevcEncoderCache::keyFor(*ffmpeg, "/dev/dri");
    // Size and modification time are part of the id, so a replaced ffmpeg gets a trial of its own.
    std::string id = encoder.name() + "|" + encoder.device.string() + "|"
        + (key ? key->ffmpeg + ":" + std::to_string(key->size) + ":" + std::to_string(key->modified) : std::string());
    {
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Parsing without exceptions turns a missing or damaged file into a non-object, which
        // leads to a new trial.
        auto kept = nlohmann::json::parse(text, nullptr, false);
        // The file holds the measured speed, not the verdict, so a changed threshold also applies
        // to kept answers.
        if (kept.is_object() && kept.contains(id) && kept[id].is_number())
            return kept[id].get<double>() >= 1.5 ? std::optional(encoder) : std::nullopt;
    }
    double speed = hevcTrialSpeed(*ffmpeg, encoder, stop);
    // A stopped trial reports 0, which must not be kept as this encoder's speed.
    if (stop.stop_requested())
        return std::nullopt;
    if (key) {
        // Read again because another process may have added answers during the trial; its entries
        // are carried over.
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto kept = nlohmann::json::parse(text, nullptr, false);
        if (!kept.is_object())
            kept = nlohmann::json::object();
        kept[id] = speed;
        std::error_code ignored;
        fs::create_directories(file.parent_path(), ignored);
        // Written beside the target and then renamed, so a reader never meets a half-written file.
        // File errors are ignored: the speed just measured still decides.
        fs::path part = file;
        part += ".part";
        std::ofstream(part, std::ios::binary | std::ios::trunc) << kept.dump();
        fs::rename(part, file, ignored);
    }
    return speed >= 1.5 ? std::optional(encoder) : std::nullopt;
}

namespace {

// "eng" -> "en" where a two-letter code exists; the three letters otherwise (also BCP-47).
std::string bcp47(const std::string& code)
{
    // Searches the alias table backwards, from the three-letter target to a two-letter alias; the
    // first hit wins.
    for (const auto& [alias, target] : Language::aliases())
        if (alias.size() == 2 && target == code)
            return std::string(alias);
    return code;
}

}  // namespace

// Runs ffmpeg once per subtitle, one after another. A failed track adds a line to `error` and the
// rest go on, but a stop request returns an empty list, dropping tracks already converted.
std::vector<LiveSubtitle> convertSubtitles(const fs::path& ffmpeg, const fs::path& source, const Plan& plan,
    const fs::path& folder, std::string& error, std::stop_token stop)
{
    std::vector<LiveSubtitle> tracks;
    std::error_code failed;
    fs::create_directories(folder, failed);
    auto titles = plan.subtitleTitles();
    for (std::size_t i = 0; i < plan.subtitles.size(); ++i) {
        const Plan::Subtitle& entry = plan.subtitles[i];
        std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
        if (auto* sidecar = std::get_if<Plan::Subtitle::FromSidecar>(&entry.source)) {
            // Input 0 is the movie in the plan's numbering, so input 1 is sidecars[0]. at() throws
            // if the plan names a sidecar it does not have.
            const Sidecar& file = plan.sidecars.at(static_cast<std::size_t>(sidecar->inputIndex - 1));
            // UTF-16 files are left to ffmpeg's own detection.
            if (file.encoding && !file.encoding->starts_with("UTF-16"))
                append(args, {"-sub_charenc", *file.encoding});
            append(args, {"-i", pathArgument(file.url), "-map", "0:s:0"});
        } else {
            append(args, {"-i", pathArgument(source), "-map", "0:" + std::to_string(std::get<Plan::Subtitle::Embedded>(entry.source).index)});
        }
        // Named by position in the plan, so a failed track leaves a gap: if the second of three
        // fails, 0.vtt and 2.vtt remain.
        fs::path output = folder / (std::to_string(i) + ".vtt");
        append(args, {"-c:s", "webvtt", "-f", "webvtt", pathArgument(output)});
        std::string why;
        try {
            auto result = Tools::run(ffmpeg, args, {}, stop);
            // Checked before the result, so a run ended by the stop is not reported as a failed
            // subtitle.
            if (stop.stop_requested())
                return {};
            if (result.signal)
                why = Tools::endedBySignal(ffmpeg, *result.signal);
            else if (result.status != 0)
                why = result.stderrText();
        } catch (const std::system_error& started) {
            why = started.what();
        }
        if (!why.empty()) {
            // ffmpeg may have written part of the file before it failed.
            fs::remove(output, failed);
            error += (error.empty() ? "" : "\n") + ("subtitle " + std::to_string(i + 1) + " left out: " + why);
            continue;
        }
        LiveSubtitle track;
        track.webvtt = output;
        // The plan index i is used, not the size of `tracks`, so titles stay with their subtitles
        // after one is left out.
        track.name = i < titles.size() ? titles[i] : "Subtitles " + std::to_string(i + 1);
        if (entry.language) {
            track.language = bcp47(*entry.language);
            track.fileLanguage = entry.language;
        }
        track.isDefault = entry.isDefault;
        track.isForced = entry.isForced;
        track.isSDH = entry.isSDH;
        tracks.push_back(std::move(track));
    }
    return tracks;
}

}  // namespace telvane
