// The poll and end rules of both sessions: each answer is classed (error, idle, loading,
// active, HTTP failure, lost) and moves a start on or ends it, or a running movie.
#include "airplay/playback/PlaybackRules.h"

#include "airplay/wire/Plist.h"
#include "support/Text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace telvane::airplay {

namespace {

using Reason = ExternalPlayback::End::Reason;
using State = ExternalPlayback::State;

// Turns one receiver answer at a time into a verdict without keeping any state here.
// PlaybackInfo::read or lost fills a PlaybackInfo, classify() reduces it to one Answer, and
// judgePlayback() weighs that against the caller's track, with separate rules before and after the
// movie has run. Counters, position and report time travel only in the returned track, so the
// caller must pass it back with the next answer. refusedPlay() and startTooSlow() word the ends
// that need no /playback-info answer.
enum class Answer { lost, failed, error, refused, idle, loading, active };

// The order of the tests matters: blank and refused bodies also have readable false, so they must
// be caught before that test or they would count as failed. A missing readyToPlay counts as ready;
// without a duration the answer is idle.
Answer classify(const PlaybackInfo& info)
{
    if (!info.status)
        return Answer::lost;
    if (*info.status != 200)
        return Answer::failed;
    // An open receiver answers with nothing at all once nothing is loaded, after the end.
    if (info.empty)
        return Answer::idle;
    if (info.refused)
        return Answer::refused;
    if (!info.readable)
        return Answer::failed;
    if (info.error)
        return Answer::error;
    if (!info.duration || !info.readyToPlay.value_or(true))
        return Answer::idle;
    // Only files are served, so a duration of 0 means "not known yet".
    return *info.duration > 0 ? Answer::active : Answer::loading;
}

std::string errorText(const PlaybackInfo::Error& error)
{
    return "error " + Text::numberText(error.code) + ", " + (error.domain.empty() ? "unknown domain" : error.domain);
}

std::string refusedText(const PlaybackInfo& info, const std::string& name)
{
    return name + " sent a playback report that was refused (" + *info.refused + ").";
}

// Expects a status, which classify() has ensured for Answer::failed. Status 500 gives "error 500";
// a 200 whose body is no dict gives "an unreadable answer".
std::string failureText(const PlaybackInfo& info)
{
    return info.readable || info.status != 200 ? "error " + std::to_string(*info.status) : "an unreadable answer";
}

// Takes the verdict by value, so the updated track goes out with the end. failedStart stays false
// for ends of a running movie and for a connection lost while starting.
PlaybackVerdict ended(PlaybackVerdict verdict, Reason reason, std::string message, double position,
    bool failedStart = false)
{
    verdict.kind = PlaybackVerdict::Kind::ended;
    verdict.end.reason = reason;
    verdict.end.message = std::move(message);
    verdict.end.position = position;
    verdict.failedStart = failedStart;
    return verdict;
}

}  // namespace

PlaybackInfo PlaybackInfo::read(int status, std::string_view body)
{
    PlaybackInfo info;
    info.status = status;
    if (status != 200)
        return info;
    // True for a body of no bytes too. The cast is needed because isspace is undefined for
    // negative char values.
    bool blank = std::all_of(
        body.begin(), body.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    if (blank) {
        info.empty = true;
        return info;
    }
    if (auto over = Plist::overLimits(body)) {
        info.refused = "a property list " + *over;
        return info;
    }
    auto plist = Plist::parse(body);
    if (!plist || !plist->isDict())
        return info;
    info.readable = true;
    info.duration = plist->number("duration");
    info.position = plist->number("position");
    info.rate = plist->number("rate");
    info.readyToPlay = plist->boolean("readyToPlay");
    if (const Plist* error = plist->find("error"); error && error->isDict()) {
        Error found;
        found.code = error->number("code").value_or(0);
        found.domain = error->text("domain").value_or("");
        info.error = found;
    }
    return info;
}

PlaybackInfo PlaybackInfo::lost(std::string failure)
{
    PlaybackInfo info;
    info.failure = std::move(failure);
    return info;
}

bool startTimedOut(const PlaybackTrack& track, double now, const PlaybackLimits& limits)
{
    return !track.running && now - track.startedAt > limits.startLimit;
}

PlaybackVerdict judgePlayback(const PlaybackTrack& track, const PlaybackInfo& answer, double now,
    const std::string& name, const PlaybackLimits& limits)
{
    PlaybackVerdict verdict;
    verdict.track = track;
    PlaybackTrack& next = verdict.track;
    Answer kind = classify(answer);
    // Any other answer breaks the run: with the default limit of 3, failed, failed, loading,
    // failed leaves the count at 1 and the session goes on.
    if (kind != Answer::failed)
        next.failures = 0;

    if (!track.running) {
        switch (kind) {
        case Answer::lost:
            return ended(verdict, Reason::error, "The connection to " + name + " was lost (" + answer.failure + ").",
                track.position);
        case Answer::error:
            return ended(verdict, Reason::error, name + " could not play the movie (" + errorText(*answer.error) + ").",
                track.position, true);
        case Answer::refused:
            return ended(verdict, Reason::error, refusedText(answer, name), track.position, true);
        case Answer::failed:
            if (++next.failures >= limits.failedAnswers)
                return ended(verdict, Reason::error,
                    name + " could not start the movie (" + failureText(answer) + ").", track.position, true);
            break;
        case Answer::idle:
            if (++next.idle >= limits.idleAnswers)
                return ended(verdict, Reason::error, name + " did not start the movie.", track.position, true);
            break;
        case Answer::loading:
            next.idle = 0;
            break;
        case Answer::active:
            next.idle = 0;
            // Goes on to the report at the end of the function, so a start is accepted even when
            // this first active answer comes after the start limit.
            next.running = true;
            verdict.started = true;
            break;
        }
        if (!next.running) {
            // Failed and idle answers below their limits and loading ones come here. With a start
            // at 10 s and a limit of 30, an answer at 40 still waits; a later one ends the start.
            if (startTimedOut(next, now, limits))
                return ended(verdict, Reason::error, startTooSlow(name, track.position).message, track.position, true);
            return verdict;
        }
    } else {
        // Where the movie is now, by the last report and the time since.
        double projected = track.position + std::max(0.0, track.rate) * std::max(0.0, now - track.reportedAt);
        // A report of 100 s at rate 1, 3 s old, projects to 103; the cap keeps a late answer from
        // passing the movie's end.
        if (track.duration > 0)
            projected = std::min(projected, track.duration);
        switch (kind) {
        case Answer::lost:
            return ended(verdict, Reason::connectionLost,
                "The connection to " + name + " was lost (" + answer.failure + ").", projected);
        case Answer::error:
            return ended(verdict, Reason::error,
                name + " could not go on playing the movie (" + errorText(*answer.error) + ").", projected);
        case Answer::refused:
            return ended(verdict, Reason::error, refusedText(answer, name), projected);
        case Answer::failed:
            if (++next.failures >= limits.failedAnswers)
                return ended(verdict, Reason::error, name + " stopped answering (" + failureText(answer) + ").",
                    projected);
            // Only the count changes: position and reportedAt stay, so the next projection still
            // runs from the last good report.
            return verdict;
        case Answer::idle: {
            // Nothing loaded any more: the movie ran out, or the person at the TV stopped it.
            bool natural = track.duration - projected <= limits.endTolerance;
            // With a duration of 7200, a report of 7195 at rate 1 and 4 s old projects to 7199, 1
            // s from the end: finished. Paused at 7195 it stays 5 s short and counts as stopped.
            if (natural)
                return ended(verdict, Reason::finished, {}, track.duration > 0 ? track.duration : projected);
            return ended(verdict, Reason::stoppedByReceiver, "The movie was stopped on " + name + ".", projected);
        }
        case Answer::loading:
            return verdict;
        case Answer::active:
            // Compared with the last report's duration: going from 7200 to 7200.5 passes, to 5400
            // is another item.
            if (std::abs(*answer.duration - track.duration) > limits.durationChange)
                return ended(verdict, Reason::takenOver, "Another device is playing on " + name + ".", projected);
            break;
        }
    }

    // Reached only with an active answer, so the duration is set and above 0, and the clamp below
    // has a valid range.
    next.duration = *answer.duration;
    next.position = std::clamp(answer.position.value_or(track.position), 0.0, next.duration);
    // Playing starts at a rate of 0.5, and a missing rate counts as paused. Storing 0 or 1 also
    // fixes how fast later projections advance.
    next.rate = answer.rate.value_or(0) >= 0.5 ? 1 : 0;
    next.reportedAt = now;
    verdict.kind = PlaybackVerdict::Kind::report;
    verdict.state = next.rate > 0 ? State::playing : State::paused;
    return verdict;
}

ExternalPlayback::End refusedPlay(std::optional<int> status, const std::string& failure, const std::string& name,
    bool verified, double position)
{
    using Remedy = ExternalPlayback::End::Remedy;
    ExternalPlayback::End end;
    end.reason = Reason::error;
    end.position = position;
    // Must come before the switch, which dereferences status. Of all these ends, only a 403 sets a
    // remedy.
    if (!status) {
        end.message = name + " did not answer the request to play the movie (" + failure + ").";
        return end;
    }
    switch (*status) {
    case 403:
        // After our verify the TV dropped the pairing; without one, it wants one.
        end.message = name
            + (verified ? " no longer knows this computer. Pair again to play on it." : " needs pairing.");
        end.remedy = verified ? Remedy::pairAgain : Remedy::pair;
        break;
    case 404:
        end.message = name + " does not take video URLs.";
        break;
    case 453:
        end.message = name + " refused the movie.";
        break;
    case 500:
        end.message = name + " could not start the movie (error 500).";
        break;
    default:
        end.message = name + " refused the movie (error " + std::to_string(*status) + ").";
    }
    return end;
}

ExternalPlayback::End startTooSlow(const std::string& name, double position)
{
    return {ExternalPlayback::End::Reason::error, name + " did not start the movie in time.", position};
}

}  // namespace telvane::airplay
