// Players and items that do nothing.
#include "platform/InertMedia.h"

namespace telvane::InertMedia {

namespace {

// Null objects for the player interfaces: make() returns a Media whose factory methods build
// players and items that accept calls without acting on them. The only state is an item's path and
// a player's current item, both readable again. Observer callbacks are dropped uncalled; seek's
// completion is the one callback that runs.
class Item final : public PlayerItem {
public:
    explicit Item(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& file() const override { return file_; }
    Status status() const override { return Status::unknown; }
    std::optional<PlayerError> error() const override { return std::nullopt; }
    double duration() const override { return MediaTime::invalid; }
    Subscription observeStatus(std::function<void()>) override { return {}; }
    Subscription observeFailedToPlayToEnd(std::function<void(std::optional<PlayerError>)>) override { return {}; }
    Subscription observePlayedToEnd(std::function<void()>) override { return {}; }
    // The callback is dropped, not called with null, so a flow that waits for the group here never
    // continues.
    void loadMediaSelectionGroup(MediaCharacteristic,
        std::function<void(std::shared_ptr<MediaSelectionGroup>)>) override {}
    std::shared_ptr<MediaSelectionOption> selectedOption(const MediaSelectionGroup&) const override { return nullptr; }
    void select(const std::shared_ptr<MediaSelectionOption>&, const MediaSelectionGroup&) override {}

private:
    std::filesystem::path file_;
};

class InertPlayer final : public Player {
public:
    InertPlayer() : Player("InertPlayer") {}
    void setAllowsExternalPlayback(bool) override {}
    void setActionAtItemEnd(ActionAtItemEnd) override {}
    void setPreventsDisplaySleepDuringVideoPlayback(bool) override {}
    // Null is accepted and leaves the player without an item, as it was at the start.
    void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override { item_ = std::move(item); }
    std::shared_ptr<PlayerItem> currentItem() const override { return item_; }
    void play() override {}
    void pause() override {}
    double currentTime() const override { return MediaTime::invalid; }
    TimeControlStatus timeControlStatus() const override { return TimeControlStatus::paused; }
    bool isExternalPlaybackActive() const override { return false; }
    void seek(double, double, double, std::function<void(bool)> completion) override
    {
        // Runs before seek() returns, so the caller must be ready for re-entry; false says the
        // seek did not finish. An empty std::function would throw if called, hence the test.
        if (completion)
            completion(false);
    }
    TimeObserverToken addPeriodicTimeObserver(double, std::function<void(double)>) override
    {
        // Non-null and distinct for each call, so it can be stored and compared like a real token;
        // the 0 is never read.
        return std::make_shared<int>(0);
    }
    void removeTimeObserver(const TimeObserverToken&) override {}
    Subscription observeExternalPlaybackActive(std::function<void()>) override { return {}; }
    Subscription observeTimeControlStatus(std::function<void()>) override { return {}; }

private:
    std::shared_ptr<PlayerItem> item_;
};

class Inert final : public Media {
public:
    std::shared_ptr<Player> makePlayer() override { return std::make_shared<InertPlayer>(); }
    std::shared_ptr<PlayerItem> makeItem(const std::filesystem::path& file) override
    {
        // The path is copied and never opened, so a missing file still yields an item.
        return std::make_shared<Item>(file);
    }
};

}  // namespace

std::shared_ptr<Media> make() { return std::make_shared<Inert>(); }

}  // namespace telvane::InertMedia
