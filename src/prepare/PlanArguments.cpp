// The ffmpeg command line of a plan, group by group: inputs, stream maps, codecs, subtitle
// labels, index placement, output.
#include "prepare/Plan.h"

#include "prepare/PathArgument.h"

namespace telvane {

namespace {

void add(std::vector<std::string>& args, std::initializer_list<std::string> more) { args.insert(args.end(), more); }

}  // namespace

std::vector<std::string> Plan::ffmpegArguments(const std::filesystem::path& source, const std::filesystem::path& output,
    bool faststart, const HevcEncoder& encoder) const
{
    std::vector<std::string> args{"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-progress", "pipe:1", "-nostats"};
    add(args, {"-i", pathArgument(source)});
    for (const Sidecar& sidecar : sidecars) {
        // ffmpeg reads a UTF-16 byte-order mark itself; naming the encoding again would decode twice.
        if (sidecar.encoding && !sidecar.encoding->starts_with("UTF-16"))
            add(args, {"-sub_charenc", *sidecar.encoding});
        add(args, {"-i", pathArgument(sidecar.url)});
    }

    add(args, {"-map", "0:" + std::to_string(videoIndex)});
    if (audioIndex)
        add(args, {"-map", "0:" + std::to_string(*audioIndex)});
    for (const Subtitle& entry : subtitles) {
        if (auto* embedded = std::get_if<Subtitle::Embedded>(&entry.source))
            add(args, {"-map", "0:" + std::to_string(embedded->index)});
        else
            add(args, {"-map", std::to_string(std::get<Subtitle::FromSidecar>(entry.source).inputIndex) + ":0"});
    }

    if (const Video::Encode* encode = video.encode()) {
        auto videoArgs = encoder.arguments(encode->tenBit, encode->bitrate);
        args.insert(args.end(), videoArgs.begin(), videoArgs.end());
    } else {
        add(args, {"-c:v", "copy"});
        if (video.copy()->retag)
            add(args, {"-tag:v", *video.copy()->retag});
    }

    if (audio) {
        if (const Audio::Encode* encode = audio->encode())
            add(args, {"-c:a", "aac", "-ac", std::to_string(encode->channels), "-b:a", encode->bitrate});
        else
            add(args, {"-c:a", "copy"});
    }

    if (!subtitles.empty())
        add(args, {"-c:s", "mov_text"});
    for (size_t i = 0; i < subtitles.size(); ++i) {
        const Subtitle& entry = subtitles[i];
        std::string stream = "-metadata:s:s:" + std::to_string(i);
        if (entry.language)
            add(args, {stream, "language=" + *entry.language});
        if (entry.title)
            add(args, {stream, "title=" + *entry.title, stream, "handler_name=" + *entry.title});
        std::string flags;
        if (entry.isDefault)
            flags = "default";
        if (entry.isForced)
            flags += flags.empty() ? "forced" : "+forced";
        add(args, {"-disposition:s:" + std::to_string(i), flags.empty() ? "0" : flags});
    }

    add(args, {"-avoid_negative_ts", "make_zero"});
    if (faststart)
        add(args, {"-movflags", "+faststart"});
    else
        add(args, {"-moov_size", std::to_string(moovReserve)});
    // The output is written in place, never truncated: the part file is made empty and locked
    // beforehand, and truncating it would make ext4 flush all of it to disk when ffmpeg closes it.
    add(args, {"-truncate", "0", "-f", "mp4", pathArgument(output)});
    return args;
}

std::vector<std::string> Plan::ffmpegArguments(const std::filesystem::path& source, const std::filesystem::path& output,
    bool faststart) const
{
    // Only a re-encode pays for finding the encoder. A copied video never reads it, so a default
    // one will do.
    if (const Video::Encode* encode = video.encode())
        return ffmpegArguments(source, output, faststart, HevcEncoder::detected(encode->tenBit));
    return ffmpegArguments(source, output, faststart, HevcEncoder{});
}

}  // namespace telvane
