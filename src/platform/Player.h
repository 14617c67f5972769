// The media player the sessions drive: a player with one current item, its time and state,
// seeks with tolerances, periodic time observers, observation of its state, and the audio and
// subtitle groups of an item. Implemented on libmpv (MpvPlayer), and by scripted fakes in tests.
//
//   auto player = media.makePlayer();
//   player->replaceCurrentItem(media.makeItem("/movies/Film.mp4"));
//   player->seek(754.2, 0, MediaTime::infinity, [](bool finished) { ... });
//   player->play();
//
// Main thread only: every operation is called there and every callback, observer and time tick
// is delivered there (on Scheduler::main()). The output-context binding ("setOutputContext:") and
// "externalPlaybackType" are reached by name through the player's RuntimeObject methods.
#pragma once

#include "platform/Runtime.h"
#include "support/Observable.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvane {

// Media times are seconds on a time scale of 600; a time that is not finite is not numeric
// (invalid or indefinite).
namespace MediaTime {
inline constexpr int timescale = 600;
inline constexpr double infinity = std::numeric_limits<double>::infinity();
inline constexpr double invalid = std::numeric_limits<double>::quiet_NaN();
// `seconds` on the 1/600 grid.
inline double make(double seconds) { return std::round(seconds * timescale) / timescale; }
inline bool isNumeric(double time) { return std::isfinite(time); }
}  // namespace MediaTime

// A platform error with the description a person reads.
struct PlayerError {
    std::string description;
    bool operator==(const PlayerError&) const = default;
};

// One audio or subtitle track of an item.
class MediaSelectionOption {
public:
    virtual ~MediaSelectionOption() = default;
    // The track's format codes ("mov_text", "aac"); empty for entries that no track backs.
    virtual std::vector<std::string> mediaSubTypes() const = 0;
    // The name a person reads: the language's name in the user's locale, else the title.
    virtual std::string displayName() const = 0;
    // ISO 639-2 terminology code (through Language::normalize); absent without a language.
    virtual std::optional<std::string> languageCode() const = 0;
    // The BCP 47 tag when the track carries one.
    virtual std::optional<std::string> extendedLanguageTag() const = 0;
    virtual std::optional<std::string> title() const = 0;
    // Subtitles for the deaf and hard of hearing.
    virtual bool describesMusicAndSound() const = 0;
    // A subtitle track with only forced subtitles.
    virtual bool containsOnlyForcedSubtitles() const = 0;
    virtual bool isDefault() const = 0;
};

// The audible or the legible tracks of one item.
class MediaSelectionGroup {
public:
    virtual ~MediaSelectionGroup() = default;
    virtual std::vector<std::shared_ptr<MediaSelectionOption>> options() const = 0;
    // Whether the group allows no selection at all (subtitles may be off).
    virtual bool allowsEmptySelection() const = 0;
};

enum class MediaCharacteristic { audible, legible };

class PlayerItem : public std::enable_shared_from_this<PlayerItem> {
public:
    enum class Status { unknown = 0, readyToPlay = 1, failed = 2 };

    virtual ~PlayerItem() = default;
    virtual const std::filesystem::path& file() const = 0;
    virtual Status status() const = 0;
    // Present when the status is failed (and possibly after a failure to play to the end).
    virtual std::optional<PlayerError> error() const = 0;
    // Seconds; not numeric until the length is known.
    virtual double duration() const = 0;

    // Tells `observer` every new status (not the current one). Ends when the subscription goes.
    [[nodiscard]] virtual Subscription observeStatus(std::function<void()> observer) = 0;
    // Tells `observer` when playback stopped before the end: a damaged or truncated file, a file
    // deleted while playing. Without an error description the argument is absent.
    [[nodiscard]] virtual Subscription observeFailedToPlayToEnd(
        std::function<void(std::optional<PlayerError>)> observer) = 0;
    // Tells `observer` when the movie played to its end, here or on the receiver it was handed
    // to. Ends when the subscription goes.
    [[nodiscard]] virtual Subscription observePlayedToEnd(std::function<void()> observer) = 0;

    // Delivers the group on the main thread once the item knows its tracks: null when the item
    // has none of that kind or failed.
    virtual void loadMediaSelectionGroup(MediaCharacteristic characteristic,
        std::function<void(std::shared_ptr<MediaSelectionGroup>)> completion) = 0;
    // The option of `group` that is on; null when none is.
    virtual std::shared_ptr<MediaSelectionOption> selectedOption(const MediaSelectionGroup& group) const = 0;
    // Turns `option` on in `group`; null turns the group off. An option of another group or item
    // is refused (nothing changes).
    virtual void select(const std::shared_ptr<MediaSelectionOption>& option, const MediaSelectionGroup& group) = 0;
};

class Player : public RuntimeObject {
public:
    enum class TimeControlStatus { paused = 0, waitingToPlay = 1, playing = 2 };
    enum class ActionAtItemEnd { pause, none };
    // Identifies one periodic time observer; removable only from the player that made it.
    using TimeObserverToken = std::shared_ptr<void>;

    virtual ~Player() = default;

    virtual void setAllowsExternalPlayback(bool allows) = 0;
    virtual void setActionAtItemEnd(ActionAtItemEnd action) = 0;
    virtual void setPreventsDisplaySleepDuringVideoPlayback(bool prevents) = 0;

    virtual void replaceCurrentItem(std::shared_ptr<PlayerItem> item) = 0;  // null: no item
    virtual std::shared_ptr<PlayerItem> currentItem() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    // Seconds; not numeric without an item.
    virtual double currentTime() const = 0;
    virtual TimeControlStatus timeControlStatus() const = 0;
    virtual bool isExternalPlaybackActive() const = 0;

    // Seeks to `time`, landing no earlier than time - before and no later than time + after
    // (0, 0: exact; 0, MediaTime::infinity: the next key frame will do). `completion` runs once
    // the new position plays, with false when a newer seek or another item superseded it.
    virtual void seek(double time, double toleranceBefore, double toleranceAfter,
        std::function<void(bool finished)> completion = {}) = 0;

    // Calls `tick` with the current time every `interval` seconds of playback time while the
    // player plays, and on seeks and when it starts or stops.
    [[nodiscard]] virtual TimeObserverToken addPeriodicTimeObserver(double interval,
        std::function<void(double time)> tick) = 0;
    virtual void removeTimeObserver(const TimeObserverToken& token) = 0;

    // Tell `observer` the current value at once and every change after. Ends with the subscription.
    [[nodiscard]] virtual Subscription observeExternalPlaybackActive(std::function<void()> observer) = 0;
    [[nodiscard]] virtual Subscription observeTimeControlStatus(std::function<void()> observer) = 0;

protected:
    explicit Player(std::string typeName) : RuntimeObject(std::move(typeName)) {}
};

// Makes players and items; a session gets one through its environment.
class Media {
public:
    virtual ~Media() = default;
    // A fresh player without an item.
    virtual std::shared_ptr<Player> makePlayer() = 0;
    virtual std::shared_ptr<PlayerItem> makeItem(const std::filesystem::path& file) = 0;
};

}  // namespace telvane
