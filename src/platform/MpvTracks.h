// The audio and subtitle tracks of a file as mpv's track-list gives them, as the media
// selection groups and options that the sessions read.
//
//   auto tracks = MpvTrack::parse(node);                  // from the "track-list" property
//   auto audible = MpvSelectionGroup::make(tracks, MpvTrack::Kind::audio, loadNumber, naming);
//
// Values: made on the main thread, read-only afterwards.
#pragma once

#include "platform/Player.h"
#include "platform/TrackNaming.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct mpv_node;

namespace telvane {

struct MpvTrack {
    enum class Kind { video, audio, subtitle, other };
    Kind kind = Kind::other;
    std::int64_t id = 0;  // per kind: a video 1, an audio 1 and a subtitle 1 may all exist
    std::optional<std::int64_t> sourceID;  // the container's own ID (the MP4 track_ID)
    std::optional<std::string> language;
    std::optional<std::string> title;
    std::string codec;
    bool isDefault = false;
    bool forced = false;
    bool hearingImpaired = false;
    bool selected = false;
    bool albumArt = false;

    static std::vector<MpvTrack> parse(const mpv_node& trackList);
    // mpv's property that selects a track of this kind ("aid", "sid", "vid").
    static const char* property(Kind kind);
};

class MpvSelectionOption final : public MediaSelectionOption {
public:
    MpvSelectionOption(MpvTrack track, std::string displayName, std::optional<std::string> languageCode);

    const MpvTrack& track() const { return track_; }

    std::vector<std::string> mediaSubTypes() const override;
    std::string displayName() const override { return displayName_; }
    std::optional<std::string> languageCode() const override { return languageCode_; }
    std::optional<std::string> extendedLanguageTag() const override { return track_.language; }
    std::optional<std::string> title() const override { return track_.title; }
    bool describesMusicAndSound() const override { return track_.hearingImpaired; }
    bool containsOnlyForcedSubtitles() const override { return track_.forced; }
    bool isDefault() const override { return track_.isDefault; }

private:
    MpvTrack track_;
    std::string displayName_;
    std::optional<std::string> languageCode_;
};

class MpvSelectionGroup final : public MediaSelectionGroup {
public:
    // The tracks of `kind` in `tracks`, in file order; null when there are none. `load` tells
    // the loads of one item apart, so that a group of an earlier load is refused.
    static std::shared_ptr<MpvSelectionGroup> make(const std::vector<MpvTrack>& tracks, MpvTrack::Kind kind, std::uint64_t load,
        const TrackNaming& naming = {});

    MpvTrack::Kind kind() const { return kind_; }
    std::uint64_t load() const { return load_; }
    std::vector<std::shared_ptr<MediaSelectionOption>> options() const override;
    bool allowsEmptySelection() const override { return kind_ == MpvTrack::Kind::subtitle; }
    // The option of this group for the track `id`; null when the group has none.
    std::shared_ptr<MpvSelectionOption> option(std::int64_t id) const;
    bool contains(const MediaSelectionOption& option) const;

    MpvSelectionGroup(MpvTrack::Kind kind, std::uint64_t load, std::vector<std::shared_ptr<MpvSelectionOption>> options)
        : kind_(kind), load_(load), options_(std::move(options))
    {
    }

private:
    MpvTrack::Kind kind_;
    std::uint64_t load_;
    std::vector<std::shared_ptr<MpvSelectionOption>> options_;
};

}  // namespace telvane
