// A player item on libmpv: one file, its status, length and tracks, as the player that loads
// it reports them.
//
//   auto item = std::make_shared<MpvItem>("/movies/Film.mp4");
//   player->replaceCurrentItem(item);      // status becomes readyToPlay or failed
//
// Main thread only. The item learns everything from the MpvPlayer whose current item it is.
#pragma once

#include "airplay/playback/ExternalPlayback.h"
#include "platform/MpvTracks.h"
#include "platform/Player.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace telvane {

class MpvPlayer;

class MpvItem final : public PlayerItem {
public:
    explicit MpvItem(std::filesystem::path file, TrackNaming naming = {})
        : file_(std::move(file)), naming_(std::move(naming))
    {
    }
    ~MpvItem() override;

    const std::filesystem::path& file() const override { return file_; }
    Status status() const override { return status_; }
    std::optional<PlayerError> error() const override { return error_; }
    double duration() const override { return duration_; }
    [[nodiscard]] Subscription observeStatus(std::function<void()> observer) override;
    [[nodiscard]] Subscription observeSelection(std::function<void()> observer) override
    {
        return selectionObservers_.add(std::move(observer));
    }
    [[nodiscard]] Subscription observeFailedToPlayToEnd(std::function<void(std::optional<PlayerError>)> observer) override;
    [[nodiscard]] Subscription observePlayedToEnd(std::function<void()> observer) override
    {
        return endObservers_.add(std::move(observer));
    }
    void loadMediaSelectionGroup(MediaCharacteristic characteristic,
        std::function<void(std::shared_ptr<MediaSelectionGroup>)> completion) override;
    std::shared_ptr<MediaSelectionOption> selectedOption(const MediaSelectionGroup& group) const override;
    void select(const std::shared_ptr<MediaSelectionOption>& option, const MediaSelectionGroup& group) override;

    // -- Told by the player
    MpvPlayer* owner() const { return owner_; }
    // The tracks as last loaded or reported, with the selection.
    const std::vector<MpvTrack>& tracks() const { return tracks_; }
    // The player starts loading the file; a new load of the item.
    void startLoading(MpvPlayer* owner);
    // The file opened with these tracks.
    void loaded(const std::vector<MpvTrack>& tracks);
    // The selection changed (mpv reports the whole list again).
    void tracksChanged(const std::vector<MpvTrack>& tracks);
    // The receiver says it plays `reported`: the selection follows (this computer's player too,
    // so it goes on with them), and observers are told when it changed.
    void receiverReported(const std::vector<ExternalPlayback::Track>& reported);
    void setDuration(double seconds) { duration_ = seconds; }
    void fail(PlayerError error);
    void failedToPlayToEnd(PlayerError error);
    // The movie reached its end, here or on the receiver.
    void playedToEnd() { endObservers_.notify(); }
    // The player let go of the item.
    void detached();
    bool hasVideo() const;

private:
    std::shared_ptr<MpvSelectionGroup> group(MpvTrack::Kind kind) const;
    void deliverPendingLoads();

    std::filesystem::path file_;
    TrackNaming naming_;
    Status status_ = Status::unknown;
    std::optional<PlayerError> error_;
    double duration_ = MediaTime::invalid;
    MpvPlayer* owner_ = nullptr;
    std::uint64_t load_ = 0;
    bool tracksKnown_ = false;
    std::vector<MpvTrack> tracks_;
    std::shared_ptr<MpvSelectionGroup> audible_;
    std::shared_ptr<MpvSelectionGroup> legible_;
    std::vector<std::pair<MediaCharacteristic, std::function<void(std::shared_ptr<MediaSelectionGroup>)>>> pendingLoads_;
    ObserverList statusObservers_;
    ObserverList endObservers_;
    ObserverList selectionObservers_;
    std::shared_ptr<std::vector<std::pair<std::uint64_t, std::function<void(std::optional<PlayerError>)>>>> failureObservers_ =
        std::make_shared<std::vector<std::pair<std::uint64_t, std::function<void(std::optional<PlayerError>)>>>>();
    std::uint64_t nextFailureObserver_ = 0;
};

}  // namespace telvane
