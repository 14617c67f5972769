// The player on libmpv: one mpv handle per player, playing headless (vo=null) until a video
// item draws it, and handing playback to an AirPlay receiver when its output context is
// routed to one. The handle is built only once the movie plays here: an item loaded while the
// player is routed to a receiver is read by the configuration's probe instead, and a player
// without an item has no handle.
//
//   auto player = MpvPlayer::create(configuration);
//   player->replaceCurrentItem(std::make_shared<MpvItem>(file));
//   player->play();
//
// Main thread only. mpv's wakeup callback only posts to Scheduler::main(), where the events are
// drained; every state change, observer and completion happens there.
#pragma once

#include "airplay/playback/ExternalPlayback.h"
#include "platform/MpvCore.h"
#include "platform/MpvHardwareDecoding.h"
#include "platform/MpvItem.h"
#include "platform/TrackNaming.h"
#include "platform/OutputContext.h"
#include "platform/Player.h"

#include "support/Task.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

struct mpv_event;

namespace telvane {

class MpvPlayer final : public Player {
public:
    // Takes a hold that keeps the display awake, for `reason`; the hold ends when the handle goes.
    using DisplaySleepHold = std::function<std::shared_ptr<void>(std::string reason)>;
    // What a file holds as mpv would list it: its length and tracks, numbered as mpv numbers them.
    struct Probed {
        double duration = MediaTime::invalid;
        std::vector<MpvTrack> tracks;
    };
    // Reads `file` without mpv; none when it cannot. Called on a worker thread.
    using Probe = std::function<std::optional<Probed>(const std::filesystem::path& file, std::stop_token stop)>;
    struct Configuration {
        // mpv options after Telvane's own, e.g. {"ao", "pulse"} for sound or {"speed", "4"} in tests.
        MpvCore::Options options;
        DisplaySleepHold holdDisplayAwake;
        // How the items' tracks are named.
        TrackNaming naming;
        // Without one, an item is always loaded into a local handle.
        Probe probe;
    };
    static constexpr const char* displaySleepReason = "Telvane is playing a movie";

    static std::shared_ptr<MpvPlayer> create(Configuration configuration);
    ~MpvPlayer() override;

    void setAllowsExternalPlayback(bool allows) override;
    void setActionAtItemEnd(ActionAtItemEnd action) override;
    void setPreventsDisplaySleepDuringVideoPlayback(bool prevents) override;
    void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override;
    std::shared_ptr<PlayerItem> currentItem() const override { return item_; }
    void play() override;
    void pause() override;
    double currentTime() const override;
    TimeControlStatus timeControlStatus() const override;
    bool isExternalPlaybackActive() const override;
    TrackChoices trackChoices() const override;
    void seek(double time, double toleranceBefore, double toleranceAfter, std::function<void(bool finished)> completion = {}) override;
    [[nodiscard]] TimeObserverToken addPeriodicTimeObserver(double interval, std::function<void(double time)> tick) override;
    void removeTimeObserver(const TimeObserverToken& token) override;
    [[nodiscard]] Subscription observeExternalPlaybackActive(std::function<void()> observer) override;
    [[nodiscard]] Subscription observeTimeControlStatus(std::function<void()> observer) override;

    // Binds the player to a window's route ("setOutputContext:"); again to re-attach after the
    // receiver dropped the movie.
    void setOutputContext(std::shared_ptr<OutputContext> context);

    // -- For the video item
    // The handle the renderer draws from; null until the movie plays here, or when libmpv
    // could not start.
    std::shared_ptr<MpvCore> core() const { return core_; }
    // Tells `observer` when the handle has been built.
    [[nodiscard]] Subscription observeCore(std::function<void()> observer) { return coreObservers_.add(std::move(observer)); }
    // A render context exists for the handle now: draw frames into it (vo=libmpv).
    void videoAttached();
    // The render context is about to go: back to no video output.
    void videoDetached();

    // -- For the items
    // Turns the track `id` of `kind` on, or the kind off (no id). The item has checked the id.
    // Switches mpv to track `id` of `kind` (absent: off); while the movie plays on a receiver
    // that takes track choices, the receiver too, as `track` describes it.
    // `tellReceiver` false: the receiver reported it and needs no telling.
    void selectTrack(MpvTrack::Kind kind, std::optional<std::int64_t> id, const ExternalPlayback::Track& track = {},
        bool tellReceiver = true);

    explicit MpvPlayer(Configuration configuration);

private:
    struct Seek {
        double target = 0;
        double before = 0;
        double after = 0;
        std::function<void(bool)> completion;
        bool exact = true;
        bool issued = false;
        bool sawSeekEvent = false;
        bool corrected = false;
    };
    struct TimeObserver {
        MpvPlayer* owner;
        double interval;
        std::function<void(double)> tick;
        double lastBucket = MediaTime::invalid;
    };
    struct Wake;

    void start();
    // Builds the handle, with the player's settings; false when libmpv cannot start.
    bool ensureCore();
    // Loads the current item into the handle (built now if need be), from where the player stands.
    void loadLocally();
    // Reads the current item with the probe, for a receiver; the handle waits.
    void probeItem();
    void onProbed(std::uint64_t generation, const std::optional<Probed>& probed);
    static Task<void> probeFile(std::weak_ptr<RuntimeObject> player, std::uint64_t generation, std::filesystem::path file,
        Probe probe);
    void drain();
    void handle(const mpv_event& event);
    void onProperty(std::uint64_t id, const void* data, int format);
    void onCommandReply(std::uint64_t userdata, int error, const void* result);
    void onFileLoaded();
    void onFileEnded(int reason, int error);
    void onPlaybackRestart();
    void onLogMessage(const std::string& prefix, const std::string& level, const std::string& text);
    void checkPlayedToEnd();

    void issueNextSeek();
    void finishSeek(Seek seek, bool finished);
    void supersedeSeeks();
    bool seekBlocked() const;

    void setPause(bool pause);
    void refresh();
    void tickAll(double time);
    void checkTicks(double time);
    void updateDisplaySleep();
    // Back to warnings only in the log, once this player's hardware decoding probe is over.
    void endHardwareProbe();
    // Runs `fn` on the main thread later, unless the player is gone by then.
    void later(std::function<void()> fn);
    std::string describeFailure(int error) const;

    // External playback (MpvPlayerExternal.cpp)
    std::shared_ptr<RouteDevice> routedDevice() const;
    void startExternal(const std::shared_ptr<RouteDevice>& device, double position);
    void onExternalChange(ExternalPlayback* source);
    // `comesBack` false: the item is about to go, and needs no local player for the rest.
    void onExternalEnd(ExternalPlayback* source, const ExternalPlayback::End& end, bool comesBack = true);
    void stopExternal(bool comesBack = true);
    void scheduleExternalTick();
    void onRouteChanged();

    Configuration configuration_;
    std::shared_ptr<MpvCore> core_;
    bool coreFailed_ = false;
    std::shared_ptr<Wake> wake_;
    ObserverList coreObservers_;

    // -- The current item and what mpv reported about its file
    std::shared_ptr<MpvItem> item_;
    std::uint64_t loadGeneration_ = 0;
    std::int64_t currentEntry_ = -1;      // mpv's playlist entry of the current load, once known
    std::int64_t startedEntry_ = -1;      // the entry mpv started last
    std::map<std::int64_t, bool> loadedEntries_;
    std::map<std::int64_t, std::pair<int, int>> endedEntries_;
    // The item was read by the probe and is not in the handle yet (or no longer: a new load).
    bool probed_ = false;
    bool inHandle_ = false;
    std::optional<TaskHandle> probeTask_;
    bool loaded_ = false;
    bool ended_ = false;
    bool reportedEnd_ = false;
    bool noSoundLogged_ = false;
    std::string lastError_;
    double timePos_ = MediaTime::invalid;
    double lastPosition_ = 0;
    bool pause_ = true;
    bool pausedForCache_ = false;
    bool coreIdle_ = true;
    bool eofReached_ = false;
    bool seeking_ = false;

    // -- Settings
    bool allowsExternal_ = true;
    ActionAtItemEnd actionAtEnd_ = ActionAtItemEnd::pause;
    bool preventsDisplaySleep_ = true;
    bool videoAttached_ = false;
    // Set while this player finds out for the process whether hardware decoding works.
    std::optional<MpvHardwareDecoding::Probe> hardwareProbe_;

    // -- Seeks and track switches, one at a time
    std::optional<Seek> inflightSeek_;
    std::optional<Seek> pendingSeek_;
    int switchesInFlight_ = 0;

    // -- Observers
    std::map<TimeObserver*, std::shared_ptr<TimeObserver>> timeObservers_;
    ObserverList statusObservers_;
    ObserverList externalObservers_;
    TimeControlStatus lastStatus_ = TimeControlStatus::paused;
    bool lastExternal_ = false;
    std::shared_ptr<void> displayHold_;

    // -- External playback
    std::shared_ptr<OutputContext> context_;
    Subscription contextSubscription_;
    std::shared_ptr<ExternalPlayback> external_;
    std::shared_ptr<RouteDevice> externalDevice_;
    Subscription externalSubscription_;
    Subscription externalEndSubscription_;
    std::optional<ExternalPlayback::End> lastEnd_;
    std::uint64_t externalTickGeneration_ = 0;
};

}  // namespace telvane
