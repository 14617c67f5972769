// One movie playing on one AirPlay receiver: what a player drives while its output context is
// routed to a receiver. Made by the receiver's RouteDevice; the AirPlay video session implements
// it, tests script it.
//
//   auto remote = device->startPlayback(file, 754.2);
//   Subscription s = remote->observe([&] { redraw(remote->state(), remote->currentTime()); });
//   Subscription e = remote->observeEnd([&](ExternalPlayback::End end) { goOnLocally(end.position); });
//
// Main thread only; network work happens elsewhere and reports back on Scheduler::main().
#pragma once

#include "support/Observable.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace telvane {

class ExternalPlayback {
public:
    enum class State { starting, playing, paused, ended };
    struct End {
        enum class Reason {
            finished,           // the movie played to its end
            stoppedByReceiver,  // the person at the TV stopped it: do not start again on our own
            error,              // the receiver refused or failed (message says what)
            connectionLost,
            takenOver,          // another sender took the receiver
            stopped,            // we stopped it
        };
        // What the person can do about an error: pair with the receiver (it was never paired
        // here), or pair again (the pairing was removed on the TV).
        enum class Remedy { none, pair, pairAgain };
        Reason reason = Reason::stopped;
        std::string message;   // for a person; empty when there is nothing to say
        double position = 0;   // the receiver's last known position, seconds
        Remedy remedy = Remedy::none;
    };

    // One audio or subtitle track of the movie, as the receiver is told to play it.
    struct Track {
        enum class Kind { audio, subtitle };
        Kind kind = Kind::audio;
        // The track's ID in the file (the MP4 track_ID); absent turns subtitles off.
        std::optional<std::int64_t> trackID;
        std::optional<std::string> language;  // as the file names it ("nld", "en-US")
        std::string name;                     // as the menu shows it
        bool operator==(const Track&) const = default;
    };

    virtual ~ExternalPlayback() = default;

    // Whether the receiver can be told which audio and subtitle tracks to play. A receiver that
    // cannot (an AirPlay 1 receiver) chooses its own.
    virtual bool takesTrackChoices() const { return false; }
    // Asks the receiver to play `track` (or, for subtitles without a trackID, none).
    virtual void selectTrack(const Track& track) { (void)track; }
    // The tracks the receiver says it plays, one per kind it reports (a subtitle without a
    // trackID: none); empty while it says nothing. Changes are told through observe().
    virtual std::vector<Track> reportedTracks() const { return {}; }

    virtual State state() const = 0;
    // Seconds, interpolated between the receiver's reports.
    virtual double currentTime() const = 0;
    // Seconds; 0 until the receiver reports it.
    virtual double duration() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    // `completion` runs with true once the receiver reports the new position, false when a newer
    // seek or the end superseded it.
    virtual void seek(double seconds, std::function<void(bool finished)> completion = {}) = 0;
    // Ends the session on the receiver; observeEnd then reports Reason::stopped.
    virtual void stop() = 0;

    // Every change of state, and of time when the receiver reports one.
    [[nodiscard]] virtual Subscription observe(std::function<void()> observer) = 0;
    // Once, when the session is over for any reason.
    [[nodiscard]] virtual Subscription observeEnd(std::function<void(const End&)> observer) = 0;
};

}  // namespace telvane
