// The item's status, length, failure reports and tracks.
#include "platform/MpvItem.h"

#include "platform/MpvPlayer.h"
#include "support/Diagnostics.h"
#include "support/Scheduler.h"

namespace telvane {

MpvItem::~MpvItem() = default;

Subscription MpvItem::observeStatus(std::function<void()> observer) { return statusObservers_.add(std::move(observer)); }

Subscription MpvItem::observeFailedToPlayToEnd(std::function<void(std::optional<PlayerError>)> observer)
{
    std::uint64_t id = nextFailureObserver_++;
    failureObservers_->emplace_back(id, std::move(observer));
    // The subscription holds the list weakly, so it may outlive the item: once the item is gone,
    // lock() gives null and cancelling does nothing. It finds its entry by id because positions
    // shift when earlier entries are erased.
    std::weak_ptr weak = failureObservers_;
    return Subscription([weak, id] {
        if (auto list = weak.lock())
            std::erase_if(*list, [id](const auto& entry) { return entry.first == id; });
    });
}

void MpvItem::loadMediaSelectionGroup(MediaCharacteristic characteristic,
    std::function<void(std::shared_ptr<MediaSelectionGroup>)> completion)
{
    assertMainThread();
    pendingLoads_.emplace_back(characteristic, std::move(completion));
    // With tracks known, a failed status or no owner, there is nothing to wait for. Otherwise the
    // request stays queued until loaded(), fail() or detached() delivers it, so a completion is
    // not left hanging when the file never opens.
    if (tracksKnown_ || status_ == Status::failed || !owner_)
        deliverPendingLoads();
}

void MpvItem::deliverPendingLoads()
{
    // Delivered later, as the platform does, so a caller never sees its completion run inside
    // its own call.
    for (auto& [characteristic, completion] : std::exchange(pendingLoads_, {})) {
        // Stays null when the tracks never became known, which is how a caller learns of a failed
        // or abandoned load.
        std::shared_ptr<MediaSelectionGroup> group;
        if (tracksKnown_)
            group = characteristic == MediaCharacteristic::audible ? audible_ : legible_;
        Scheduler::main().post([completion = std::move(completion), group] { completion(group); });
    }
}

std::shared_ptr<MpvSelectionGroup> MpvItem::group(MpvTrack::Kind kind) const
{
    return kind == MpvTrack::Kind::audio ? audible_ : kind == MpvTrack::Kind::subtitle ? legible_ : nullptr;
}

std::shared_ptr<MediaSelectionOption> MpvItem::selectedOption(const MediaSelectionGroup& group) const
{
    const auto* own = dynamic_cast<const MpvSelectionGroup*>(&group);
    // Compared by identity: each load builds new groups, so one kept from an earlier load gets no
    // answer here.
    if (!own || own != this->group(own->kind()).get())
        return nullptr;
    for (const auto& track : tracks_) {
        if (track.kind == own->kind() && track.selected)
            return own->option(track.id);
    }
    return nullptr;
}

void MpvItem::select(const std::shared_ptr<MediaSelectionOption>& option, const MediaSelectionGroup& group)
{
    assertMainThread();
    const auto* own = dynamic_cast<const MpvSelectionGroup*>(&group);
    if (!own || own != this->group(own->kind()).get() || own->load() != load_) {
        logger().error("player: track choice refused: the group is not of this item");
        return;
    }
    std::optional<std::int64_t> id;
    ExternalPlayback::Track remote;
    remote.kind = own->kind() == MpvTrack::Kind::audio ? ExternalPlayback::Track::Kind::audio
                                                       : ExternalPlayback::Track::Kind::subtitle;
    if (option) {
        const auto* track = dynamic_cast<const MpvSelectionOption*>(option.get());
        if (!track || !own->contains(*option)) {
            logger().error("player: track choice refused: the option is not of this group");
            return;
        }
        // Two numberings part here: id is mpv's and goes to the handle, while sourceID is the one
        // receiverReported() matches a receiver's trackID against.
        id = track->track().id;
        remote.trackID = track->track().sourceID;
        remote.language = track->track().language;
        remote.name = track->displayName();
        // Only ids of the file as it is now go to mpv: it accepts any number and plays nothing.
        bool exists = std::any_of(tracks_.begin(), tracks_.end(),
            [&](const MpvTrack& known) { return known.kind == own->kind() && known.id == *id; });
        if (!exists) {
            logger().error("player: track choice refused: track " + std::to_string(*id) + " is not in the file");
            return;
        }
    } else if (!own->allowsEmptySelection()) {
        logger().error("player: track choice refused: audio cannot be turned off");
        return;
    }
    if (!owner_) {
        logger().error("player: track choice refused: the item is not playing");
        return;
    }
    // Marked at once, without waiting for mpv's next track list, so selectedOption() already
    // answers with the new choice. With no id every track of this kind is cleared; other kinds
    // keep their marks.
    for (auto& track : tracks_) {
        if (track.kind == own->kind())
            track.selected = id && track.id == *id;
    }
    owner_->selectTrack(own->kind(), id, remote);
}

void MpvItem::startLoading(MpvPlayer* owner)
{
    owner_ = owner;
    // Groups carry the number of the load that made them, and select() refuses one whose number is
    // older.
    ++load_;
    tracksKnown_ = false;
    tracks_.clear();
    audible_.reset();
    legible_.reset();
}

void MpvItem::loaded(const std::vector<MpvTrack>& tracks)
{
    tracks_ = tracks;
    // Both groups must exist before tracksKnown_ is set and the waiting requests are delivered,
    // since delivery reads them.
    audible_ = MpvSelectionGroup::make(tracks_, MpvTrack::Kind::audio, load_, naming_);
    legible_ = MpvSelectionGroup::make(tracks_, MpvTrack::Kind::subtitle, load_, naming_);
    tracksKnown_ = true;
    deliverPendingLoads();
    // An item loaded again while still ready tells its status observers nothing; one that had
    // failed becomes ready and loses its error.
    if (status_ != Status::readyToPlay) {
        status_ = Status::readyToPlay;
        error_.reset();
        statusObservers_.notify();
    }
}

void MpvItem::tracksChanged(const std::vector<MpvTrack>& tracks)
{
    // A list arriving before loaded() is dropped. Afterwards only the tracks and their marks
    // change, and the groups already handed out stay valid.
    if (tracksKnown_)
        tracks_ = tracks;
}

void MpvItem::receiverReported(const std::vector<ExternalPlayback::Track>& reported)
{
    if (!tracksKnown_)
        return;
    bool changed = false;
    for (const auto& said : reported) {
        MpvTrack::Kind kind = said.kind == ExternalPlayback::Track::Kind::audio ? MpvTrack::Kind::audio
                                                                              : MpvTrack::Kind::subtitle;
        auto match = std::find_if(tracks_.begin(), tracks_.end(), [&](const MpvTrack& track) {
            return track.kind == kind && said.trackID && track.sourceID == said.trackID;
        });
        if (said.trackID && match == tracks_.end())
            continue;  // a track this file does not have: nothing to follow
        // A missing trackID turns subtitles off, but for audio it changes nothing.
        if (!said.trackID && kind == MpvTrack::Kind::audio)
            continue;
        std::optional<std::int64_t> id;
        if (match != tracks_.end())
            id = match->id;
        // With audio tracks 1 and 2 and 1 selected, a report matching 2 differs at track 1 (true
        // against false) and is followed. A repeated report of 1 differs nowhere, so the player is
        // not asked again.
        bool differs = std::any_of(tracks_.begin(), tracks_.end(), [&](const MpvTrack& track) {
            return track.kind == kind && track.selected != (id && track.id == *id);
        });
        if (!differs)
            continue;
        for (auto& track : tracks_) {
            if (track.kind == kind)
                track.selected = id && track.id == *id;
        }
        if (owner_)
            owner_->selectTrack(kind, id, said, false);
        changed = true;
    }
    // Told once, after the whole report is applied, so an observer sees audio and subtitle choices
    // together.
    if (changed)
        selectionObservers_.notify();
}

void MpvItem::fail(PlayerError error)
{
    // Set before the observers run, so they can read it. A second failure replaces the error
    // without another notice.
    error_ = std::move(error);
    deliverPendingLoads();
    if (status_ != Status::failed) {
        status_ = Status::failed;
        statusObservers_.notify();
    }
}

void MpvItem::failedToPlayToEnd(PlayerError error)
{
    error_ = error;
    // Iterates over a copy, because an observer may drop its subscription or add one while being
    // called, which would invalidate iterators into the live list.
    auto observers = *failureObservers_;
    for (const auto& entry : observers)
        entry.second(error);
}

void MpvItem::detached()
{
    // Tracks and groups survive the player letting go, so selectedOption() still answers, while
    // select() refuses for want of an owner.
    owner_ = nullptr;
    deliverPendingLoads();
}

bool MpvItem::hasVideo() const
{
    // A cover picture counts as a video track in mpv; leaving it out keeps a music file from
    // holding the display awake.
    return std::any_of(tracks_.begin(), tracks_.end(),
        [](const MpvTrack& track) { return track.kind == MpvTrack::Kind::video && track.selected && !track.albumArt; });
}

}  // namespace telvane
