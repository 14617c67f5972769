// How a session reads a receiver's answers: each /playback-info answer gives the state to show
// or the end, and a /play the receiver did not take gives the end with its reason. Shared by
// the AirPlay 1 and the AirPlay 2 session, so both end a movie the same way.
//
//   PlaybackTrack track{.startedAt = clock.now()};
//   auto verdict = judgePlayback(track, PlaybackInfo::read(200, body), clock.now(), "Living Room");
//   track = verdict.track;
//   if (verdict.kind == PlaybackVerdict::Kind::ended) finish(verdict.end);
//
// Plain functions of their arguments; thread-safe.
#pragma once

#include "airplay/playback/ExternalPlayback.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvane::airplay {

// One /playback-info answer, read.
struct PlaybackInfo {
    std::optional<int> status;  // none: no answer (a read error, a reset or EOF)
    std::string failure;        // why there was none
    bool empty = false;         // a 200 with an empty body: nothing is loaded
    bool readable = false;      // the body is a property-list dict
    // Why the body was refused unread (nested or sized beyond any receiver's answer): a
    // protocol error, not a report.
    std::optional<std::string> refused;
    std::optional<double> duration;
    std::optional<double> position;
    std::optional<double> rate;
    std::optional<bool> readyToPlay;
    struct Error {
        double code = 0;  // as the receiver wrote it, which may be no integer at all
        std::string domain;
    };
    std::optional<Error> error;

    static PlaybackInfo read(int status, std::string_view body);
    static PlaybackInfo lost(std::string failure);
};

struct PlaybackLimits {
    double startLimit = 30;     // seconds from the first /play to the first report of a loaded item
    int idleAnswers = 5;        // answers in a row with nothing loaded, while starting
    int failedAnswers = 3;      // answers in a row with an HTTP error or an unreadable body
    double endTolerance = 2;    // an end this close to the movie's end is the movie's end
    double durationChange = 1;  // a duration that changes by more: another sender's item
};

// What a session has seen of the receiver; each verdict gives the next one.
struct PlaybackTrack {
    double startedAt = 0;  // clock seconds of the first /play
    bool running = false;  // the receiver has reported the movie loaded: it has played
    int idle = 0;
    int failures = 0;
    double position = 0;  // the last report's, or the start position
    double duration = 0;
    double rate = 0;
    double reportedAt = 0;  // clock seconds of the last report
};

struct PlaybackVerdict {
    enum class Kind {
        waiting,  // nothing to show yet (loading, or an answer to ignore)
        report,   // the movie plays or is paused: state, track.position, track.duration
        ended,
    };
    Kind kind = Kind::waiting;
    PlaybackTrack track;
    ExternalPlayback::State state = ExternalPlayback::State::starting;
    bool started = false;      // this report is the first of the loaded movie
    ExternalPlayback::End end;  // when ended
    bool failedStart = false;  // ended before the movie ran: worth the receiver's error log
};

// The verdict on one /playback-info answer, given at clock seconds `now`.
PlaybackVerdict judgePlayback(const PlaybackTrack& track, const PlaybackInfo& answer, double now,
    const std::string& receiverName, const PlaybackLimits& limits = {});

// Whether the start has taken longer than allowed at `now` (also while no answer comes).
bool startTimedOut(const PlaybackTrack& track, double now, const PlaybackLimits& limits = {});

// The end of a /play the receiver did not take: its status (a 4xx, or a 5xx after the
// retries), or none when it never answered (`failure` says why). `verified`: a pair-verify
// passed before, so a 403 means the TV dropped the pairing.
ExternalPlayback::End refusedPlay(std::optional<int> status, const std::string& failure,
    const std::string& receiverName, bool verified, double position);

// The end when the start limit passed.
ExternalPlayback::End startTooSlow(const std::string& receiverName, double position);

}  // namespace telvane::airplay
