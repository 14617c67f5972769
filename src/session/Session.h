// The state of one movie window: which movie it shows, how far preparing it has got, the
// player and the route to an Apple TV. One Session per window, owned by the window.
//
//   auto session = Session::create(environment);
//   session->open("/movies/Film.mkv", false);   // phase becomes preparing, then ready or failed
//
// Main thread only. Every task, timer and callback holds the Session weakly.
#pragma once

#include "prepare/Preparer.h"
#include "support/Observable.h"
#include "support/Task.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace telvane {

class AirPlay;
class Image;
class MediaSelectionGroup;
class MediaSelectionOption;
class Player;
class SleepGuard;
class Thumbnails;

class Session : public std::enable_shared_from_this<Session> {
public:
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Preparation {
        std::filesystem::path source;
        std::optional<double> progress;  // absent for an indeterminate bar
        std::string stage;
        std::optional<double> eta;
        bool operator==(const Preparation&) const = default;
    };
    struct Playback {
        std::filesystem::path source;  // the movie the user opened; resume positions use it
        std::filesystem::path file;    // what the player plays; the source when it was playable
        std::string note;
        std::vector<std::string> subtitleTitles;
        bool operator==(const Playback&) const = default;
    };
    struct Failure {
        std::optional<std::filesystem::path> source;  // absent when no movie was found
        std::string message;
        bool canTranscode = false;
        bool operator==(const Failure&) const = default;
    };
    struct LastMovie {
        std::filesystem::path source;
        std::optional<double> position;
        std::optional<double> duration;
        bool operator==(const LastMovie&) const = default;
    };
    using Phase = std::variant<Idle, Preparation, Playback, Failure>;

    // Runs one preparation; awaited on the main thread, does its work off it. Cancelled through
    // the awaiting task's stop token.
    using PrepareFunction = std::function<Task<Preparer::Result>(
        std::filesystem::path movie, bool forceTranscode, Preparer::UpdateHandler onUpdate)>;

    // What a Session is built with; tests pass scripted stand-ins.
    struct Environment {
        PrepareFunction prepare;
    };
    // The real thing: the preparer on a worker thread.
    static Environment standardEnvironment();

    static std::shared_ptr<Session> create(Environment environment);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // -- Operations (main thread)
    void open(const std::filesystem::path& url, bool forceTranscode);
    void cancel();
    // Shows the prepared file (not the source) in the file manager; only while ready.
    void revealInFinder();
    std::string title() const;
    std::optional<std::filesystem::path> currentSource() const;
    static bool toolsMissing();

    // -- Resume memory
    // The stored position of `source` when it is above 10 seconds.
    static std::optional<double> savedPosition(const std::filesystem::path& source);
    // Stores where the ready movie is, given a player time in seconds; a time that is not a
    // finite number (an invalid or indefinite player time) is ignored.
    void rememberPosition(double time);
    static std::optional<LastMovie> loadLastMovie();
    // (position, duration) for drawing a timeline before the player reports anything.
    std::optional<std::pair<double, double>> savedTimeline() const;
    bool canStartOver() const;
    void startOver();
    void startLastMovieOver();
    // Copies resume data from the predecessor's store, once per user.
    static void migrateFromLumatra();

    // -- Handover
    bool canControlPlayback() const;

    // -- Movie resolution
    static std::optional<std::filesystem::path> resolveMovie(const std::filesystem::path& url);
    static std::optional<std::filesystem::path> adopt(const std::filesystem::path& subtitle,
        const std::filesystem::path& movie);

    // -- Published state
    Observable<Phase> phase{Idle{}};
    Observable<bool> isOnAppleTV{false};
    Observable<bool> isPlaying{false};
    Observable<std::optional<std::string>> handingOverTo;
    Observable<std::shared_ptr<Player>> player;
    Observable<std::optional<LastMovie>> lastMovie;
    Observable<double> currentTime{0};
    Observable<double> duration{0};
    Observable<bool> isSeeking{false};
    Observable<std::shared_ptr<const Image>> scrubPreview;
    Observable<std::shared_ptr<Thumbnails>> thumbnails;
    Observable<std::shared_ptr<MediaSelectionGroup>> subtitleGroup;
    Observable<std::shared_ptr<MediaSelectionGroup>> audioGroup;
    Observable<std::shared_ptr<MediaSelectionOption>> selectedSubtitle;
    Observable<std::shared_ptr<MediaSelectionOption>> selectedAudio;
    Observable<std::map<std::shared_ptr<MediaSelectionOption>, std::string>> trackNames;
    Observable<std::shared_ptr<const Image>> poster;

    // -- Unpublished state (main thread)
    std::shared_ptr<AirPlay> airplay;
    std::optional<TaskHandle> task;
    std::vector<std::shared_ptr<void>> playerObservers;  // observation tokens
    std::vector<std::shared_ptr<void>> itemObservers;
    std::shared_ptr<void> itemNotification;
    std::optional<std::pair<std::shared_ptr<Player>, std::shared_ptr<void>>> timeObserver;
    bool lastWasTranscode = false;
    std::shared_ptr<SleepGuard> sleepGuard;
    std::optional<TaskHandle> posterTask;
    std::int64_t ticks = 0;
    std::optional<Subscription> quitObserver;
    std::int64_t seekGeneration = 0;
    std::optional<TaskHandle> thumbnailTask;
    std::int64_t swapGeneration = 0;
    std::chrono::steady_clock::time_point lastExternalDrop = std::chrono::steady_clock::time_point::min();

    // -- Process-wide
    // Set by the first Session; only that one offers the last movie at creation.
    static bool offeredLastMovie;
    // The extensions that count as movies when a folder is searched.
    static constexpr std::array<std::string_view, 16> movieExtensions{"mkv", "mp4", "m4v", "mov", "avi", "webm",
        "wmv", "ts", "m2ts", "mts", "flv", "mpg", "mpeg", "vob", "ogv", "3gp"};

    // -- Phase helpers
    const Preparation* preparation() const { return std::get_if<Preparation>(&phase.get()); }
    const Playback* playback() const { return std::get_if<Playback>(&phase.get()); }
    const Failure* failure() const { return std::get_if<Failure>(&phase.get()); }
    bool isIdle() const { return std::holds_alternative<Idle>(phase.get()); }

    // Internal
    void stopPlayback();

    // -- Pictures
    // The poster cached for `source`, or null when there is none or it cannot be read.
    static std::shared_ptr<const Image> cachedPoster(const std::filesystem::path& source);
    // poster = the cached poster of the last movie, or none without one.
    void showLastMoviePoster();

private:
    explicit Session(Environment environment);
    static Task<void> runPreparation(std::weak_ptr<Session> weak, std::filesystem::path movie, bool forceTranscode,
        PrepareFunction prepare);
    void applyUpdate(const std::filesystem::path& movie, const Preparer::Update& update);

    // -- Hooks to the player and the route, connected when those exist. Until then the window
    // is never routed, the ready phase stands for a loaded item whose length is `duration`,
    // the player's time is `currentTime`, and seek and askForAppleTV do nothing.
    std::optional<std::string> routedDeviceName() const;
    std::optional<double> currentItemDuration() const;  // absent without a current item
    double playerTime() const;
    void seek(double seconds);
    void askForAppleTV();

    Environment environment_;
};

}  // namespace telvane
