// The video session's worker thread: connections, /play, commands, polling, end detection, /stop.
#include "airplay/playback/VideoSessionCore.h"

#include "airplay/playback/EventChannel.h"
#include "airplay/playback/ServedMovie.h"
#include "airplay/playback/PlaybackRules.h"
#include "airplay/wire/Plist.h"
#include "support/Text.h"

#include <algorithm>
#include <thread>

namespace telvane::airplay {

namespace detail {

// Runs one session from serving the movie to /stop. run() starts the server, asks /server-info,
// runs the optional verify step, opens the event channel, sends /play and then takes queued
// commands and polls in turn until a stop, a lost connection or a verdict ends the loop. Requests
// go out one after another on one control channel, so a command's answer is known before the next
// poll. Results reach the session as posted calls; commands, the stop flag and password answers
// come in under lock. Once the server runs, the exits pass through linger(), which keeps the movie
// available a while longer.
std::mutex workersLock;
std::condition_variable lingerWake;
bool lingerEnded = false;  // the program is quitting: serve nothing more

std::string logSeconds(double value)
{
    // The last four characters are cut, not rounded: 754.239999 is logged as 754.23.
    std::string text = Text::sixDecimals(value);
    return text.substr(0, text.size() - 4);  // two decimals are enough for a log line
}

}  // namespace detail

using namespace detail;

namespace {

std::string seconds(double value) { return logSeconds(value); }

}  // namespace

// Tries the store first, then the person. triedStore limits the store to one lookup per session,
// so after a stored password is refused and forgotten, the next call goes to the prompt. Asking
// blocks the worker until an answer or a stop comes; an empty result means that no password is to
// be had.
std::optional<std::string> VideoSession::Core::passwordFor(bool refused)
{
    if (refused && lastFromStore && store)
        store->forget(receiver.id);
    bool storeFailed = refused && lastFromStore;
    lastFromStore = false;
    if (!triedStore && store) {
        triedStore = true;
        if (auto stored = store->lookup(receiver.id)) {
            lastFromStore = true;
            return stored;
        }
    }
    // A wrong password the person typed is said to be wrong; a stale stored one is not theirs.
    bool tellRefused = refused && !storeFailed;
    typedRefused = typedRefused || tellRefused;
    {
        // Cleared before the question is posted: a leftover answer would end the wait at once, and
        // clearing later could erase the new one.
        std::lock_guard guard(lock);
        passwordAnswer.reset();
    }
    post([tellRefused](VideoSession& session) { session.askPassword(tellRefused); });
    std::unique_lock guard(lock);
    wake.wait(guard, [&] { return passwordAnswer.has_value() || stopRequested; });
    // Two levels of optional: the outer one says that an answer came, the inner one is empty when
    // no password was given.
    if (stopRequested || !passwordAnswer)
        return std::nullopt;
    // Held back until saveAcceptedPassword() sees that the receiver accepted it, so a mistyped
    // password does not reach the store.
    unsaved = *passwordAnswer;
    return *passwordAnswer;
}

// Called on the session's worker thread.
void VideoSession::Core::run()
{
    const std::string& name = receiver.name;
    logger().notice("airplay: starting " + file.filename().string() + " on " + name + " (" + receiver.endpoint.text()
        + ") at " + seconds(startPosition) + " s");

    ServedMovie served = ServedMovie::start(receiver.endpoint, file, name);
    if (!served.server) {
        end(End::Reason::error, served.error, startPosition);
        return;
    }
    const std::string& url = served.url;
    std::string error;

    ControlChannel control(receiver.endpoint, Text::randomUuid());
    control.setPasswordSource([this](bool refused) { return passwordFor(refused); });
    std::unique_ptr<EventChannel> events;
    double lastPosition = startPosition;
    auto linger = [&] {
        events.reset();
        control.close();
        // Receivers fetch a HEAD or two after /stop; then the token answers 404.
        std::unique_lock guard(workersLock);
        // Uses real time rather than the session clock. The flag is tested before sleeping, so an
        // endServing() that came earlier ends the wait at once. Waiting releases workersLock, so
        // several sessions can linger side by side.
        lingerWake.wait_for(guard, std::chrono::duration<double>(timing.serveAfterEnd), [] { return lingerEnded; });
    };
    auto passwordEnd = [&] {
        // A stop also ends the password wait without a password, so it is told apart here from a
        // person who gave none.
        if (stopWanted())
            end(End::Reason::stopped, {}, lastPosition);
        else
            end(End::Reason::error, typedRefused ? name + " refused the AirPlay password it was given."
                                                 : name + " needs its AirPlay password.", lastPosition);
        linger();
    };

    auto info = control.request("GET", "/server-info", {}, {}, timing.firstRequest, timing.connect);
    if (!info.response) {
        end(End::Reason::connectionLost, "Telvane could not reach " + name + " (" + info.failure + ").", startPosition);
        linger();
        return;
    }
    if (info.passwordGivenUp)
        return passwordEnd();
    saveAcceptedPassword(control);
    if (auto over = Plist::overLimits(info.response->body))
        logger().notice("airplay: " + name + " sent a /server-info that was refused (a property list " + *over + ")");
    else if (auto plist = Plist::parse(info.response->body))
        logger().notice("airplay: " + name + " features " + std::to_string(plist->integer("features").value_or(-1))
            + " model " + plist->text("model").value_or("?") + " srcvers " + plist->text("srcvers").value_or("?"));

    if (verify) {
        if (auto refused = verify(control)) {
            end(refused->reason, refused->message, startPosition, refused->remedy);
            return linger();
        }
    }

    // Holds the Core weakly, so the callback does not extend its life. A stopped event just brings
    // the next poll forward; whether playback has ended is left to judgePlayback().
    auto onEvent = [weak = weak_from_this()](const std::string& state) {
        auto core = weak.lock();
        if (!core)
            return;
        if (state == "stopped") {
            std::lock_guard guard(core->lock);
            core->pollNow = true;
            core->wake.notify_all();
        }
        if (state == "playing" || state == "paused")
            core->post([paused = state == "paused"](VideoSession& session) {
                // The session may still be starting or already have ended when this runs, and the
                // event must not move it out of those states.
                if (session.state_ == State::playing || session.state_ == State::paused) {
                    session.state_ = paused ? State::paused : State::playing;
                    session.observers_.notify();
                }
            });
    };
    events = EventChannel::open(receiver.endpoint, control.sessionID(), timing.connect, onEvent, error);
    if (!events)
        logger().notice("airplay: no event connection to " + name + " (" + error + "); going on with polling");

    // Start-Position is a fraction of the duration; without one, start at 0 and seek later.
    // A live stream's playlist covers the whole movie from the start, so the fraction is of that.
    auto movieDuration = served.streamDuration ? served.streamDuration : mp4Duration(file);
    double fraction = 0;
    bool seekAfterStart = false;
    // A start at 1500 s of 6000 s gives 0.25. The cap of 0.99 keeps a start at or past the end
    // inside the movie.
    if (startPosition > 0 && movieDuration && *movieDuration > 0)
        fraction = std::clamp(startPosition / *movieDuration, 0.0, 0.99);
    else if (startPosition > 0)
        seekAfterStart = true;
    std::string body = Plist::playBody(url, fraction);
    std::string contentType = "application/x-apple-binary-plist";
    PlaybackLimits limits;
    limits.startLimit = timing.startLimit;
    PlaybackTrack track;
    track.startedAt = clock->now();
    track.position = startPosition;
    // /play answers within the start limit, or the start has failed.
    auto playSeconds = [&] {
        // With startedAt 100 and a limit of 30, a try at 125 gets 5 s, while one at 105 gets the
        // request limit of 10. The floor of 0.1 keeps the timeout positive once the start limit
        // has passed.
        return std::max(0.1, std::min(track.startedAt + timing.startLimit - clock->now(), timing.request));
    };
    ControlChannel::Answer played;
    std::optional<int> refusal;  // the property list's, while the text form is tried
    bool reconnected = false;
    // Allows three tries answered with 500. The switch to the text form and the reconnect take
    // back their increment, but each can happen just once, so the loop still ends.
    for (int attempt = 1;; ++attempt) {
        played = control.request("POST", "/play", contentType, body, playSeconds());
        if (played.response && (played.response->status == 400 || played.response->status == 415)
            && contentType != "text/parameters") {
            // The text form, for receivers that do not read the property list; lines end in LF only.
            logger().notice("airplay: " + name + " answered " + std::to_string(played.response->status)
                + " to the property list; trying the text form");
            // Remembered because a receiver that then drops the connection would otherwise look
            // unreachable; the earlier refusal explains the failure better.
            refusal = played.response->status;
            contentType = "text/parameters";
            body = "Content-Location: " + url + "\nStart-Position: " + Text::sixDecimals(fraction) + "\n";
            --attempt;
            continue;
        }
        if (!played.response && refusal && !reconnected && !verify && !stopWanted()
            && !startTimedOut(track, clock->now(), limits)) {
            // A receiver may close the connection after its refusal: the text form on a new one
            // (a verified connection cannot be replaced so).
            reconnected = true;
            control.close();
            --attempt;
            continue;
        }
        if (!played.response || played.response->status != 500 || attempt == 3 || stopWanted())
            break;
        logger().notice("airplay: " + name + " answered 500 to /play; trying again");
        std::unique_lock guard(lock);
        clock->waitUntil(guard, wake, clock->now() + timing.playRetry, [&] { return stopRequested; });
    }
    if (!played.response) {
        if (stopWanted())
            end(End::Reason::stopped, {}, startPosition);
        else if (refusal)
            end(refusedPlay(refusal, {}, name, bool(verify), startPosition));
        else
            end(refusedPlay(std::nullopt, played.failure, name, bool(verify), startPosition));
        return linger();
    }
    if (played.passwordGivenUp)
        return passwordEnd();
    saveAcceptedPassword(control);
    int status = played.response->status;
    if (status != 200) {
        post([status](VideoSession& session) {
            if (session.onRefused_)
                session.onRefused_(status);
        });
        end(refusedPlay(status, {}, name, bool(verify), startPosition));
        return linger();
    }
    logger().notice("airplay: " + name + " took /play (start " + Text::sixDecimals(fraction) + ")");

    bool lastPlaying = false;
    std::uint64_t commandsDone = 0, seekDone = 0;
    double nextPoll = clock->now() + timing.poll;

    // A failed command is judged like a failed poll, so both give the same kind of end for the
    // same track.
    auto lost = [&](const std::string& failure) {
        if (stopWanted())
            return;  // the stop sequence below says what happened
        end(judgePlayback(track, PlaybackInfo::lost(failure), clock->now(), name, limits).end);
    };
    auto startFailed = [&](const End& failed) {
        // Apple receivers keep an error log for a failed start; Kodi answers 404.
        auto log = control.request("POST", "/getProperty?playbackErrorLog", {}, {}, timing.request);
        if (log.response && log.response->status == 200)
            logger().notice("airplay: " + name + " playback error log: " + std::to_string(log.response->body.size())
                + " bytes");
        end(failed);
    };

    for (;;) {
        std::optional<Command> command;
        {
            std::unique_lock guard(lock);
            // Wakes at the poll time, or earlier for a stop, a command or a stopped event. The
            // condition is tested before sleeping, so one that arrived during the last request is
            // not missed.
            clock->waitUntil(guard, wake, nextPoll, [&] { return stopRequested || !commands.empty() || pollNow; });
            if (stopRequested)
                break;
            // Commands go before polls, one per round. pollNow is cleared only when the queue is
            // empty, so an event that comes while commands wait still gets its poll.
            if (!commands.empty()) {
                command = commands.front();
                commands.pop_front();
            } else {
                pollNow = false;
            }
        }
        if (command) {
            std::string target = command->kind == rate ? "/rate?value=" + Text::sixDecimals(command->value)
                                                       : "/scrub?position=" + Text::sixDecimals(command->value);
            auto answer = control.request("POST", target, {}, {}, timing.request);
            if (!answer.response) {
                lost(answer.failure);
                break;
            }
            if (answer.response->status != 200)
                logger().notice("airplay: " + name + " answered " + std::to_string(answer.response->status) + " to "
                    + target);
            // Counts as done whatever the status was; otherwise a refused command would make
            // apply() hold back positions until a later command was done.
            commandsDone = command->id;
            if (command->kind == scrub) {
                seekDone = command->seek;
                logger().notice("airplay: seek on " + name + " to " + seconds(command->value) + " s");
            }
            continue;
        }

        auto answer = control.request("GET", "/playback-info", {}, {}, timing.request);
        // Set from the time of the answer, not of the request, so a slow receiver still gets a
        // full pause between polls.
        nextPoll = clock->now() + timing.poll;
        // A poll that failed while a stop is wanted is not judged as a lost connection; the stop
        // sequence gives the end.
        if (!answer.response && stopWanted())
            break;
        PlaybackInfo polled = answer.response ? PlaybackInfo::read(answer.response->status, answer.response->body)
                                            : PlaybackInfo::lost(answer.failure);
        PlaybackVerdict verdict = judgePlayback(track, polled, clock->now(), name, limits);
        track = verdict.track;
        if (verdict.kind == PlaybackVerdict::Kind::ended) {
            if (verdict.failedStart)
                startFailed(verdict.end);
            else
                end(verdict.end);
            break;
        }
        if (verdict.kind != PlaybackVerdict::Kind::report)
            continue;
        bool playing = verdict.state == State::playing;
        if (verdict.started) {
            logger().notice("airplay: " + name + " plays at " + seconds(track.position) + " s of "
                + seconds(track.duration) + " s");
            if (seekAfterStart) {
                std::lock_guard guard(lock);
                // Goes ahead of waiting commands. The session did not send this one, so it reuses
                // the current commandsDone, which keeps the count from moving, and its seek number
                // 0 matches no completion. A start at 754.2 in a movie of 600 s seeks to 599.
                commands.push_front({scrub, std::min(startPosition, track.duration - 1), commandsDone, 0});
            }
        } else if (playing != lastPlaying) {
            logger().notice("airplay: " + name + (playing ? " plays" : " paused") + " at " + seconds(track.position)
                + " s");
        }
        lastPosition = track.position;
        lastPlaying = playing;
        Report report{verdict.state, track.position, track.duration, commandsDone, seekDone};
        post([report](VideoSession& session) { session.apply(report); });
    }

    // Tested after every way out of the loop, so a stop that arrives during a failure still sends
    // /stop. If an end was already posted, this second one has no effect, as finish() keeps the
    // first.
    if (stopWanted()) {
        // Nothing else goes out while /stop is pending: Kodi answers nothing until it stopped.
        auto answer = control.request("POST", "/stop", {}, {}, timing.stop);
        logger().notice("airplay: /stop on " + name + ": "
            + (answer.response ? std::to_string(answer.response->status) : answer.failure));
        end(End::Reason::stopped, {}, lastPosition);
    }
    linger();
}

}  // namespace telvane::airplay
