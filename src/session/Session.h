// The state of one movie window: which movie it shows, how far preparing it has got, the
// player and the route to an Apple TV. One Session per window, owned by the window.
//
//   auto session = Session::create(Session::standardEnvironment());
//   session->open("/movies/Film.mkv", false);   // phase becomes preparing, then ready or failed
//
// Main thread only. Every task, timer and callback holds the Session weakly.
#pragma once

#include "prepare/Preparer.h"
#include "prepare/ToolPaths.h"
#include "support/Defaults.h"
#include "support/Observable.h"
#include "support/Task.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace telvane {

namespace airplay {
class LiveStream;
}

struct StreamablePlan;
class AirPlay;
class IdleInhibitor;
class Image;
class Media;
class MediaSelectionGroup;
class MediaSelectionOption;
class Player;
class PlayerItem;
class RuntimeObject;
class SleepGuard;
class Thumbnails;
struct PlayerError;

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
        std::string message;  // one sentence: what happened and what to do
        bool canTranscode = false;
        std::string details;  // the tool's own words, for those who want them; may be empty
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

    // A movie that goes to a receiver while it is being encoded (StreamFunction).
    struct Streamed {
        bool streamable = false;  // the plan re-encodes the video and no fresh prepared file exists
        std::shared_ptr<airplay::LiveStream> stream;  // set when it was started
        Preparer::Result result;  // with a stream: what the window plays (the source) and says
        std::filesystem::path prepared;  // where the joined file goes
        std::string fingerprint;         // what its fingerprint file says
        std::shared_ptr<const StreamablePlan> plan;  // the subtitles the joined file carries
    };
    // Looks at the movie as a preparation does and, when it is streamable and `start` is set,
    // starts its stream from `at` seconds for a receiver that is an Apple TV or another kind.
    // Awaited on the main thread, works off it; throws what a preparation throws (no room).
    using StreamFunction = std::function<Task<Streamed>(
        std::filesystem::path movie, bool forceTranscode, bool start, double at, bool appleTV)>;
    // Joins a complete stream into the prepared file with its fingerprint; ffmpeg's complaint,
    // empty when it worked.
    using JoinFunction = std::function<Task<std::string>(std::shared_ptr<airplay::LiveStream> stream,
        std::filesystem::path prepared, std::string fingerprint, std::shared_ptr<const StreamablePlan> plan)>;

    // Replaces the cached poster of `source` with a frame at `at`; true when it did.
    using CapturePosterFunction = std::function<Task<bool>(std::filesystem::path source, std::optional<double> at)>;
    // Makes the scrub-thumbnail strip of `source`; null when none could be made.
    using GenerateThumbnailsFunction = std::function<Task<std::shared_ptr<Thumbnails>>(std::filesystem::path source)>;

    // What a Session is built with; tests pass scripted stand-ins.
    struct Environment {
        PrepareFunction prepare;
        // Resume positions and the last movie; shared by every window of the process.
        std::shared_ptr<Defaults> defaults;
        // The predecessor's stored values, asked for until they have been copied once; absent
        // when its store is missing or unreadable. Unset: there is no predecessor.
        std::function<std::optional<DefaultsDictionary>()> predecessorDefaults;
        ToolPaths tools;
        // Makes the window's players and items; null: players that never load anything.
        std::shared_ptr<Media> media;
        // The class object answering "outputContext"; null when the platform has none.
        std::shared_ptr<RuntimeObject> outputContextClass;
        // What the sleep guard holds the computer awake with; null: nothing is held.
        std::shared_ptr<IdleInhibitor> powerService;
        // Null: no poster is captured.
        CapturePosterFunction capturePoster;
        // Null: no strip is generated (a cached one is still shown).
        GenerateThumbnailsFunction generateThumbnails;
        // Null: a movie goes to a receiver only once its whole file is prepared.
        StreamFunction stream;
        JoinFunction join;
    };
    // The real thing: the preparer on a worker thread with the tools found on this machine, the
    // application's store and the predecessor's, the artwork makers, the platform output context
    // and the D-Bus power service; the application adds its media stack.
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
    bool toolsMissing() const { return !environment_.tools.complete(); }

    // -- Resume memory
    // The stored position of `source` when it is above 10 seconds.
    static std::optional<double> savedPosition(const Defaults& defaults, const std::filesystem::path& source);
    // Stores where the ready movie is, given a player time in seconds; a time that is not a
    // finite number (an invalid or indefinite player time) is ignored.
    void rememberPosition(double time);
    static std::optional<LastMovie> loadLastMovie(const Defaults& defaults);
    // (position, duration) for drawing a timeline before the player reports anything.
    std::optional<std::pair<double, double>> savedTimeline() const;
    bool canStartOver() const;
    void startOver();
    void startLastMovieOver();

    // -- Player adoption and observation
    // (Re)starts playback of `file` (the prepared file of `source`) at `at` seconds: in the
    // window's own player without a routed device (playing only when `play`), else through the
    // handover to a fresh player bound to the window's route, which always ends playing.
    void startPlayback(const std::filesystem::path& file, const std::filesystem::path& source,
        std::optional<double> at, bool play);
    void adopt(const std::shared_ptr<Player>& player, const std::filesystem::path& file,
        const std::filesystem::path& source, std::optional<double> at, bool reuseItem, bool alreadySeeked,
        bool play);
    void observe(const std::shared_ptr<Player>& player);
    void detachObservers(const std::shared_ptr<Player>& from);
    void itemStatusChanged(const std::shared_ptr<PlayerItem>& item, const std::filesystem::path& source);
    void playbackFailed(const std::optional<PlayerError>& error, const std::filesystem::path& source);
    // Pauses and empties the window's player, detaching its observers; a handover under way
    // ends with it.
    void stopPlayback();
    // The window goes or the program ends: keeps where the movie is, ends a handover, stops
    // the player (and with it the TV) and a preparation. Safe to call more than once.
    void close();

    // -- Handover and stall recovery
    void routeChanged(const std::optional<std::string>& to);
    void verifyResume(const std::shared_ptr<Player>& player, double target);
    void nudgeIfStillPaused(const std::shared_ptr<Player>& player, int attempt);
    void recoverExternalPlayback(const std::shared_ptr<Player>& player);
    void pauseIfStalled(const std::shared_ptr<Player>& player);
    // The play button, the Space key and the Play/Pause menu item.
    void playAction();
    bool canPlayAction() const;
    void togglePlayPause();
    void retryHandover();
    // After the movie played to its end on the TV: from the beginning there.
    void playAgain();
    // Opens the route menu when a movie is preparing or ready and no route is chosen.
    void askForAppleTV();
    // "This Computer" chosen in the route menu: the movie plays in the window from now on, and
    // comes back here from where a TV had it. Called before the route leaves the TV.
    void playHere();
    // This computer is the chosen route, and no TV is routed.
    bool isPlayingHere() const;
    bool canControlPlayback() const;
    bool isStalled() const;
    bool showsLiveFrame() const;

    // -- Tracks
    void loadTracks(const std::shared_ptr<PlayerItem>& item);
    // True while the movie plays on a receiver that chooses its own tracks and cannot be told
    // which to play: the menu then offers no choice.
    bool receiverChoosesTracks() const;
    // Turns `option` on in `group` (null: off) on the current item, and on the receiver the
    // movie plays on when it takes track choices.
    void select(const std::shared_ptr<MediaSelectionOption>& option, const std::shared_ptr<MediaSelectionGroup>& in);
    // The group's options backed by a track, without forced-only subtitles.
    static std::vector<std::shared_ptr<MediaSelectionOption>> realTracks(const std::shared_ptr<MediaSelectionGroup>& group);
    using TrackNames = std::map<std::shared_ptr<MediaSelectionOption>, std::string>;
    // The subtitle to switch on for the user's preferred languages; null for none.
    static std::shared_ptr<MediaSelectionOption> defaultSubtitle(const std::shared_ptr<MediaSelectionGroup>& in,
        const TrackNames& names);
    static std::shared_ptr<MediaSelectionOption> defaultSubtitle(const std::shared_ptr<MediaSelectionGroup>& in,
        const TrackNames& names, const std::vector<std::string>& preferredLanguages);

    // -- Playing while preparing
    struct LiveProgress {
        double prepared = 0;         // the part of the movie encoded, 0 to 1
        // The encoded stretches as [from, to) fractions of the movie, in order.
        std::vector<std::pair<double, double>> encoded;
        bool fallingBehind = false;  // the encoder is slower than the movie plays
        bool operator==(const LiveProgress&) const = default;
    };
    // Stops streaming the movie and prepares its whole file instead (the offer while the encoder
    // falls behind); the TV plays it once it is written.
    void waitForFile();
    // The joining of a finished stream into the prepared file while it runs or after it ended.
    const std::optional<TaskHandle>& joinTask() const { return joinTask_; }

    // -- Seeking and pictures
    // Seeks to `target` seconds, clamped to the movie; only while playback can be controlled.
    void seek(double target);
    void capturePoster(std::optional<double> at);
    void captureEarlyPoster(const std::filesystem::path& source);
    void loadThumbnails(const std::filesystem::path& source);

    // -- Movie resolution
    static std::optional<std::filesystem::path> resolveMovie(const std::filesystem::path& url);
    static std::optional<std::filesystem::path> adopt(const std::filesystem::path& subtitle,
        const std::filesystem::path& movie);

    // -- Published state
    Observable<Phase> phase{Idle{}};
    Observable<bool> isOnAppleTV{false};
    // "This Computer" is the route the person chose; a TV chosen later clears it.
    Observable<bool> playsHere{false};
    Observable<bool> isPlaying{false};
    // The current movie played to its end, here or on the TV; a new start clears it.
    Observable<bool> playedToEnd{false};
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
    Observable<TrackNames> trackNames;
    Observable<std::shared_ptr<const Image>> poster;
    // Set while the movie plays from its live stream, absent otherwise.
    Observable<std::optional<LiveProgress>> live;

    // -- Read access to the unpublished state
    // The running (or last) preparation; absent before the first and after cancel().
    const std::optional<TaskHandle>& preparationTask() const { return task_; }
    // Whether the last open asked for a transcode.
    bool lastWasTranscode() const { return lastWasTranscode_; }
    // Idle where Cancel Preparing left it, offering that movie: playing it prepares it anew.
    bool preparationCancelled() const;

    // -- Unpublished state (main thread)
    std::shared_ptr<AirPlay> airplay;
    std::vector<std::shared_ptr<void>> playerObservers;  // observation tokens
    std::vector<std::shared_ptr<void>> itemObservers;
    std::shared_ptr<void> itemNotification;
    // The loaded item's selection as the receiver reports it (Tracks).
    Subscription trackSelection;
    std::optional<std::pair<std::shared_ptr<Player>, std::shared_ptr<void>>> timeObserver;
    std::shared_ptr<SleepGuard> sleepGuard;
    std::optional<TaskHandle> posterTask;
    // The opening's poster capture while it runs, and a request that waits for its result.
    struct EarlyPoster {
        std::filesystem::path source;
        std::optional<std::optional<double>> waiting;
    };
    std::optional<EarlyPoster> earlyPoster;
    std::int64_t ticks = 0;
    std::int64_t seekGeneration = 0;
    std::optional<TaskHandle> thumbnailTask;
    std::int64_t swapGeneration = 0;
    // Scheduler time (seconds) of the last loss of external playback while routed.
    double lastExternalDrop = -std::numeric_limits<double>::infinity();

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

    // -- Pictures
    // The poster cached for `source`, or null when there is none or it cannot be read.
    static std::shared_ptr<const Image> cachedPoster(const std::filesystem::path& source);
    // poster = the cached poster of the last movie, or none without one.
    void showLastMoviePoster();

private:
    explicit Session(Environment environment);
    static Task<void> runPreparation(std::weak_ptr<Session> weak, std::uint64_t run, std::filesystem::path movie,
        bool forceTranscode, PrepareFunction prepare, StreamFunction stream);
    // Starts a preparation run of `movie` (streaming it when `stream` is set and a receiver is routed).
    void startPreparation(const std::filesystem::path& movie, bool forceTranscode, bool stream);
    // Plays the started stream: published for the receiver's session, its progress followed.
    void beginStreaming(const std::filesystem::path& movie, Streamed started, std::optional<double> at);
    void liveChanged(bool mayJoin = true);
    // Lets go of the stream: joined when complete, else stopped with its segments kept.
    void endStreaming();
    bool routedToAppleTV() const;
    static Task<void> joinStream(std::weak_ptr<Session> weak, std::shared_ptr<airplay::LiveStream> stream,
        std::filesystem::path prepared, std::string fingerprint, std::shared_ptr<const StreamablePlan> plan,
        JoinFunction join);
    void applyUpdate(std::uint64_t run, const Preparer::Update& update);
    // Copies resume data from the predecessor's store, once per user.
    void migrateFromLumatra();
    // Counts the preparations started: updates of any but the latest are stale.
    std::uint64_t preparationRun_ = 0;

    // The routed device's name; absent while the window plays on this computer.
    std::optional<std::string> routedDeviceName() const;
    // The current item's duration (not numeric while unknown); absent without a current item.
    std::optional<double> currentItemDuration() const;
    double playerTime() const;
    // The stored "duration:" of `source`; 0 without one.
    double storedDuration(const std::filesystem::path& source) const;
    // A new player with external playback allowed, bound to the window's output context.
    std::shared_ptr<Player> makePlayer();
    // Overtakes a running handover at once: its generation is no longer current, its fresh
    // player is emptied (which stops the receiver) and dropped.
    void retireHandover();
    void itemPlayedToEnd(const std::shared_ptr<PlayerItem>& item);
    // The movie is done: no position to resume, marked finished.
    void rememberFinished();
    static Task<void> handover(std::weak_ptr<Session> weak, std::int64_t generation, std::filesystem::path file,
        std::filesystem::path source, std::optional<double> at);
    static Task<void> resumeCheck(std::weak_ptr<Session> weak, std::weak_ptr<Player> player, double target,
        std::int64_t generation);
    static Task<void> posterCapture(std::weak_ptr<Session> weak, std::filesystem::path source,
        std::optional<double> at, CapturePosterFunction capture, bool early);
    static Task<void> thumbnailGeneration(std::weak_ptr<Session> weak, std::filesystem::path source,
        GenerateThumbnailsFunction generate);

    Environment environment_;
    std::optional<TaskHandle> task_;
    // The fresh player of the handover under way, until it is adopted or dropped.
    std::shared_ptr<Player> handoverPlayer_;
    // Where the last paused start was sought to, while that player has not played: its
    // key-frame seek may land later, and a handover goes on from the position asked for.
    std::optional<double> unplayedStart_;
    // This computer was chosen while a TV played the movie: it goes on playing here.
    bool continueHere_ = false;
    bool lastWasTranscode_ = false;
    std::optional<std::filesystem::path> cancelled_;  // the movie whose preparation cancel() stopped
    Subscription quitObserver_;
    // -- Playing while preparing
    std::shared_ptr<airplay::LiveStream> live_;
    std::filesystem::path liveSource_;
    std::filesystem::path livePrepared_;
    std::string liveFingerprint_;
    std::shared_ptr<const StreamablePlan> livePlan_;
    std::vector<Subscription> liveSubscriptions_;
    // The preparation under way could stream: a receiver chosen now switches it to streaming.
    bool streamable_ = false;
    // The user chose to wait for the whole file of this movie.
    std::optional<std::filesystem::path> noStream_;
    std::optional<TaskHandle> joinTask_;
};

}  // namespace telvane
