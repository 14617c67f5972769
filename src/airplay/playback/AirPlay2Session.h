// One movie on an Apple TV over the encrypted AirPlay 2 URL session: pair-verify, the timing
// responder, SETUP with its event channel, /feedback every 2 s, /play with retries, the
// property puts and /rate, then /playback-info polling; closing the control connection stops.
//
//   auto remote = AirPlay2Session::start(endpoint, credentials, mediaUrl, 754.2);
//   Subscription e = remote->observeEnd([](const ExternalPlayback::End& end) { ... });
//
// Main thread only, like ExternalPlayback; the network runs on the session's worker thread,
// which reports back through the main scheduler. Dropping the last handle closes the
// connections at once; the worker ends by itself (a peer thread: see waitForPeerThreads).
#pragma once

#include "airplay/playback/EndObservers.h"
#include "airplay/playback/ExternalPlayback.h"
#include "airplay/playback/SessionClock.h"
#include "airplay/wire/Connection.h"
#include "airplay/pairing/Credentials.h"
#include "support/Scheduler.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace telvane::pairing {

class AirPlay2Session final : public ExternalPlayback, public std::enable_shared_from_this<AirPlay2Session> {
public:
    struct Options {
        double pollInterval = 1;      // /playback-info, counted from the previous answer
        double feedbackInterval = 2;  // the keep-alive
        double playRetryDelay = 1;    // after a 500 on /play
        int playAttempts = 3;
        double startingLimit = 30;    // from /play to the first report of a loaded item
        double requestTimeout = 10;
        double firstRequestTimeout = 25;  // a sleeping TV takes a while to answer
        // What polls, the keep-alive, the start limit and the retries count time by; none: steady.
        std::shared_ptr<airplay::SessionClock> clock;
    };

    static std::shared_ptr<AirPlay2Session> start(
        Endpoint endpoint, Credentials credentials, std::string mediaUrl, double startSeconds, Options options);
    static std::shared_ptr<AirPlay2Session> start(
        Endpoint endpoint, Credentials credentials, std::string mediaUrl, double startSeconds)
    {
        return start(std::move(endpoint), std::move(credentials), std::move(mediaUrl), startSeconds, Options{});
    }
    ~AirPlay2Session() override;

    State state() const override;
    double currentTime() const override;
    double duration() const override;
    void play() override;
    void pause() override;
    void seek(double seconds, std::function<void(bool finished)> completion = {}) override;
    void stop() override;
    [[nodiscard]] Subscription observe(std::function<void()> observer) override;
    [[nodiscard]] Subscription observeEnd(std::function<void(const End&)> observer) override;

    // Track choices go to the TV as its media selection (PUT /setProperty?selectedMediaArray),
    // audio and subtitles together. How a TV takes it is unverified: see the README.
    bool takesTrackChoices() const override { return true; }
    void selectTrack(const Track& track) override;
    // Read from "selectedMediaArray" in /playback-info, where a TV puts it there (unverified).
    std::vector<Track> reportedTracks() const override { return reported_; }
    static std::optional<std::vector<Track>> reportedSelection(const std::string& playbackInfo);
    // The body that selectTrack puts: an entry for the audio and the subtitle group, with the
    // chosen track where there is one.
    static std::string mediaSelectionBody(const std::optional<Track>& audio, const std::optional<Track>& subtitle);

    // Whether verify failed in a way that pairing again mends (the End's reason is error).
    bool needsPairing() const { return needsPairing_; }

private:
    struct Report {
        std::optional<State> state;
        double position = 0, duration = 0, rate = 0;
        std::optional<std::vector<Track>> tracks;  // when /playback-info names its selection
    };
    struct Command {
        enum class Kind { rate, scrub, stop, media } kind;
        double value = 0;
        std::uint64_t seekGeneration = 0;
        std::string body;  // media: the selection to put
    };
    AirPlay2Session(Endpoint endpoint, Credentials credentials, std::string mediaUrl, double startSeconds, Options options);

    // Main thread.
    void apply(const Report& report);
    void finish(const End& end, bool needsPairing);
    void seekFinished(std::uint64_t generation);
    void enqueue(Command command);
    // The owner's handle went: close, and let the worker end.
    void close();

    // Worker thread.
    void run();
    void runSession();
    void post(std::function<void(AirPlay2Session&)> fn);

    // -- main thread
    State state_ = State::starting;
    double position_ = 0, duration_ = 0, rate_ = 0, reportedAt_ = 0;
    bool ended_ = false;
    bool needsPairing_ = false;
    std::uint64_t seekGeneration_ = 0;
    std::function<void(bool)> seekCompletion_;
    std::optional<Track> audioChoice_, subtitleChoice_;  // what selectTrack was last told
    std::vector<Track> reported_;
    ObserverList observers_;
    airplay::EndObservers endObservers_;

    // -- set before the worker starts, then read-only
    Endpoint endpoint_;
    Credentials credentials_;
    std::string mediaUrl_;
    double startSeconds_;
    Options options_;
    std::shared_ptr<Mailbox> mailbox_;
    std::weak_ptr<AirPlay2Session> weakSelf_;

    // -- guarded by lock_ (commands to the worker, and the connections it may need woken)
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Command> commands_;
    bool closing_ = false;
    Connection* control_ = nullptr;
    Connection* events_ = nullptr;
};

}  // namespace telvane::pairing
