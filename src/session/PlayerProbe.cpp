// Reading a file's tracks with ffprobe in mpv's terms: a track number per kind in the file's
// order, the container's own track ID, and the track mpv plays without being told.
#include "session/PlayerProbe.h"

#include "prepare/MediaProbe.h"
#include "prepare/Tools.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace telvane::PlayerProbe {

namespace {

using Json = nlohmann::json;

std::optional<std::string> text(const Json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

bool disposition(const Json& stream, const char* key)
{
    auto flags = stream.find("disposition");
    if (flags == stream.end() || !flags->is_object())
        return false;
    auto found = flags->find(key);
    return found != flags->end() && found->is_number_integer() && found->get<long long>() != 0;
}

std::optional<std::string> tag(const Json& stream, const char* key)
{
    auto tags = stream.find("tags");
    if (tags == stream.end() || !tags->is_object())
        return std::nullopt;
    return text(*tags, key);
}

MpvTrack::Kind kindOf(const std::optional<std::string>& type)
{
    if (type == "video")
        return MpvTrack::Kind::video;
    if (type == "audio")
        return MpvTrack::Kind::audio;
    if (type == "subtitle")
        return MpvTrack::Kind::subtitle;
    return MpvTrack::Kind::other;
}

// mpv's own choice without options: the first track flagged default, else the first track;
// subtitles are off until the session chooses (the player loads with sid=no).
void selectDefaults(std::vector<MpvTrack>& tracks, MpvTrack::Kind kind)
{
    MpvTrack* chosen = nullptr;
    for (auto& track : tracks) {
        if (track.kind != kind || (kind == MpvTrack::Kind::video && track.albumArt))
            continue;
        if (!chosen || (track.isDefault && !chosen->isDefault))
            chosen = &track;
    }
    if (chosen)
        chosen->selected = true;
}

}  // namespace

std::optional<MpvPlayer::Probed> read(std::string_view json)
{
    Json root = Json::parse(json, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    auto streams = root.find("streams");
    if (streams == root.end() || !streams->is_array())
        return std::nullopt;
    // The ISO family only (what receivers play): other containers number their tracks in ways
    // ffprobe does not show, so mpv reads those itself.
    auto format = root.find("format");
    if (format == root.end() || !format->is_object())
        return std::nullopt;
    std::string container = text(*format, "format_name").value_or("");
    if (container.find("mp4") == std::string::npos && container.find("mov") == std::string::npos)
        return std::nullopt;
    MpvPlayer::Probed probed;
    std::int64_t counts[4] = {0, 0, 0, 0};
    for (const Json& stream : *streams) {
        if (!stream.is_object())
            continue;
        MpvTrack track;
        track.kind = kindOf(text(stream, "codec_type"));
        if (track.kind == MpvTrack::Kind::other)
            continue;  // data and attachments: mpv lists no track for them
        track.id = ++counts[static_cast<int>(track.kind)];
        // "0x1": the MP4 track_ID, which mpv calls src-id.
        if (auto id = text(stream, "id")) {
            char* end = nullptr;
            long long value = std::strtoll(id->c_str(), &end, 0);
            if (end && *end == '\0')
                track.sourceID = value;
        }
        track.language = tag(stream, "language");
        if (track.language == "und")
            track.language.reset();
        track.title = tag(stream, "title");
        track.codec = text(stream, "codec_name").value_or("");
        track.isDefault = disposition(stream, "default");
        track.forced = disposition(stream, "forced");
        track.hearingImpaired = disposition(stream, "hearing_impaired");
        track.albumArt = disposition(stream, "attached_pic");
        // mpv names an untitled track for the impaired by what it is for.
        if (!track.title && disposition(stream, "visual_impaired"))
            track.title = "visual impaired";
        if (!track.title && track.hearingImpaired)
            track.title = "hearing impaired";
        probed.tracks.push_back(std::move(track));
    }
    selectDefaults(probed.tracks, MpvTrack::Kind::video);
    selectDefaults(probed.tracks, MpvTrack::Kind::audio);
    char* end = nullptr;
    std::string duration = text(*format, "duration").value_or("");
    double seconds = std::strtod(duration.c_str(), &end);
    if (!duration.empty() && end && *end == '\0' && seconds > 0)
        probed.duration = seconds;
    return probed;
}

std::optional<MpvPlayer::Probed> probe(const std::filesystem::path& file, std::stop_token stop)
{
    const auto& ffprobe = Tools::ffprobe();
    if (!ffprobe)
        return std::nullopt;
    try {
        Tools::Output output = Tools::run(*ffprobe, MediaProbe::arguments(file), {}, stop);
        if (stop.stop_requested() || output.signal || output.status != 0)
            return std::nullopt;
        return read(output.stdout);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace telvane::PlayerProbe
