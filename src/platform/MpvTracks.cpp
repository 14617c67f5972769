// Reading mpv's track-list into tracks, options and groups.
#include "platform/MpvTracks.h"


#include <mpv/client.h>

#include <cstring>

namespace telvane {

namespace {

// Returns a pointer into the map's own storage, so it is good only as long as the node is. A node
// that is no map and a key that is absent both give null, which the three readers below turn into
// their own "no value".
const mpv_node* member(const mpv_node& map, const char* name)
{
    if (map.format != MPV_FORMAT_NODE_MAP)
        return nullptr;
    for (int i = 0; i < map.u.list->num; ++i) {
        if (std::strcmp(map.u.list->keys[i], name) == 0)
            return &map.u.list->values[i];
    }
    return nullptr;
}

// A missing key, a value of another format and an empty string all come back as nullopt, so
// callers have one case of "no text" to handle. The result is a copy and may outlive the node.
std::optional<std::string> text(const mpv_node& map, const char* name)
{
    const mpv_node* value = member(map, name);
    if (!value || value->format != MPV_FORMAT_STRING || !value->u.string || !*value->u.string)
        return std::nullopt;
    return std::string(value->u.string);
}

bool flag(const mpv_node& map, const char* name)
{
    const mpv_node* value = member(map, name);
    return value && value->format == MPV_FORMAT_FLAG && value->u.flag;
}

// 0 stands for a missing or non-integer value; a caller that must tell that from a real 0 has to
// look at the member itself.
std::int64_t integer(const mpv_node& map, const char* name)
{
    const mpv_node* value = member(map, name);
    if (value && value->format == MPV_FORMAT_INT64)
        return value->u.int64;
    return 0;
}

// An absent type equals none of the literals, so it ends up as `other`, like an unknown one.
MpvTrack::Kind kindOf(const std::optional<std::string>& type)
{
    if (type == "video")
        return MpvTrack::Kind::video;
    if (type == "audio")
        return MpvTrack::Kind::audio;
    if (type == "sub")
        return MpvTrack::Kind::subtitle;
    return MpvTrack::Kind::other;
}

}  // namespace

// A node that is no array gives an empty list. An entry with missing fields still becomes a track,
// with defaults in their place.
std::vector<MpvTrack> MpvTrack::parse(const mpv_node& trackList)
{
    std::vector<MpvTrack> tracks;
    if (trackList.format != MPV_FORMAT_NODE_ARRAY)
        return tracks;
    for (int i = 0; i < trackList.u.list->num; ++i) {
        const mpv_node& entry = trackList.u.list->values[i];
        MpvTrack track;
        track.kind = kindOf(text(entry, "type"));
        track.id = integer(entry, "id");
        // Read without `integer`, so that a file without this ID stays distinct from one whose ID
        // is 0.
        if (const mpv_node* source = member(entry, "src-id"); source && source->format == MPV_FORMAT_INT64)
            track.sourceID = source->u.int64;
        track.language = text(entry, "lang");
        // "und" is the ISO 639 code for an undetermined language: dropped here, it counts as no
        // language when the option gets its name.
        if (track.language == "und")
            track.language.reset();
        track.title = text(entry, "title");
        track.codec = text(entry, "codec").value_or("");
        track.isDefault = flag(entry, "default");
        track.forced = flag(entry, "forced");
        track.hearingImpaired = flag(entry, "hearing-impaired");
        track.selected = flag(entry, "selected");
        track.albumArt = flag(entry, "albumart");
        tracks.push_back(std::move(track));
    }
    return tracks;
}

const char* MpvTrack::property(Kind kind)
{
    switch (kind) {
    case Kind::video:
        return "vid";
    case Kind::audio:
        return "aid";
    case Kind::subtitle:
        return "sid";
    case Kind::other:
        break;
    }
    return "";
}

MpvSelectionOption::MpvSelectionOption(MpvTrack track, std::string displayName, std::optional<std::string> languageCode)
    : track_(std::move(track)), displayName_(std::move(displayName)), languageCode_(std::move(languageCode))
{
}

std::vector<std::string> MpvSelectionOption::mediaSubTypes() const
{
    if (track_.codec.empty())
        return {};
    return {track_.codec};
}

std::shared_ptr<MpvSelectionGroup> MpvSelectionGroup::make(const std::vector<MpvTrack>& tracks, MpvTrack::Kind kind,
    std::uint64_t load, const TrackNaming& naming)
{
    std::vector<std::shared_ptr<MpvSelectionOption>> options;
    for (const auto& track : tracks) {
        if (track.kind != kind)
            continue;
        // The language's name in the user's locale, as the platform names tracks; else the title.
        std::optional<std::string> name;
        std::optional<std::string> code = naming.codeOf(track.language);
        if (code)
            name = naming.nameOf(*code);
        if (!name)
            name = track.title;
        // Track 2 with neither a named language nor a title becomes "Track 2".
        if (!name)
            name = "Track " + std::to_string(track.id);
        options.push_back(std::make_shared<MpvSelectionOption>(track, *name, code));
    }
    if (options.empty())
        return nullptr;
    return std::make_shared<MpvSelectionGroup>(kind, load, std::move(options));
}

std::vector<std::shared_ptr<MediaSelectionOption>> MpvSelectionGroup::options() const
{
    // The vector is new on each call but shares the option objects, so an option taken from it
    // still passes `contains`.
    return {options_.begin(), options_.end()};
}

// Ids repeat across kinds; the id alone is enough here because `make` puts a single kind into a
// group.
std::shared_ptr<MpvSelectionOption> MpvSelectionGroup::option(std::int64_t id) const
{
    for (const auto& option : options_) {
        if (option->track().id == id)
            return option;
    }
    return nullptr;
}

// Compares identity, not content: an equal-looking option made for another group, even from the
// same track, is not contained.
bool MpvSelectionGroup::contains(const MediaSelectionOption& option) const
{
    for (const auto& own : options_) {
        if (own.get() == &option)
            return true;
    }
    return false;
}

}  // namespace telvane
