// The video session's worker thread: connections, /play, commands, polling, end detection, /stop.
#include "airplay/playback/VideoSessionCore.h"

#include "airplay/playback/EventChannel.h"
#include "airplay/playback/MediaServer.h"
#include "airplay/wire/Plist.h"

#include <algorithm>
#include <openssl/rand.h>
#include <thread>

namespace telvane::airplay {

namespace detail {

std::mutex workersLock;
std::condition_variable lingerWake;
bool lingerEnded = false;  // the program is quitting: serve nothing more

std::string logSeconds(double value)
{
    std::string text = sixDecimals(value);
    return text.substr(0, text.size() - 4);  // two decimals are enough for a log line
}

}  // namespace detail

using namespace detail;

namespace {

std::string newSessionID()
{
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    static const char* hex = "0123456789ABCDEF";
    std::string id;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        id += hex[bytes[i] >> 4];
        id += hex[bytes[i] & 15];
    }
    return id;
}

std::string seconds(double value) { return logSeconds(value); }

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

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
    {
        std::lock_guard guard(lock);
        passwordAnswer.reset();
    }
    post([tellRefused](VideoSession& session) { session.askPassword(tellRefused); });
    std::unique_lock guard(lock);
    wake.wait(guard, [&] { return passwordAnswer.has_value() || stopRequested; });
    if (stopRequested || !passwordAnswer)
        return std::nullopt;
    unsaved = *passwordAnswer;
    return *passwordAnswer;
}

// Called on the session's worker thread.
void VideoSession::Core::run()
{
    const std::string& name = receiver.name;
    logger().notice("airplay: starting " + file.filename().string() + " on " + name + " (" + receiver.endpoint.text()
        + ") at " + seconds(startPosition) + " s");

    // The media server listens on the address that routes to the receiver, never on all.
    auto local = localAddressFor(receiver.endpoint);
    std::string error;
    std::unique_ptr<MediaServer> server = local ? MediaServer::start(*local, error) : nullptr;
    std::string url = server ? server->registerFile(file, error) : std::string();
    if (server)
        server->preferClient(receiver.endpoint.host);
    if (url.empty()) {
        end(End::Reason::error, "Telvane could not serve the movie to " + name + ": "
            + (local ? error : "no route to " + receiver.endpoint.text()), startPosition);
        return;
    }

    ControlChannel control(receiver.endpoint, newSessionID());
    control.setPasswordSource([this](bool refused) { return passwordFor(refused); });
    std::unique_ptr<EventChannel> events;
    double lastPosition = startPosition;
    auto linger = [&] {
        events.reset();
        control.close();
        // Receivers fetch a HEAD or two after /stop; then the token answers 404.
        std::unique_lock guard(workersLock);
        lingerWake.wait_for(guard, std::chrono::duration<double>(timing.serveAfterEnd), [] { return lingerEnded; });
    };
    auto passwordEnd = [&] {
        if (stopWanted())
            end(End::Reason::stopped, {}, lastPosition);
        else
            end(End::Reason::error, name + " needs its AirPlay password.", lastPosition);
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
    if (auto plist = Plist::parse(info.response->body))
        logger().notice("airplay: " + name + " features " + std::to_string(plist->integer("features").value_or(-1))
            + " model " + plist->text("model").value_or("?") + " srcvers " + plist->text("srcvers").value_or("?"));

    if (verify) {
        if (auto refused = verify(control)) {
            end(refused->reason, refused->message, startPosition, refused->remedy);
            return linger();
        }
    }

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
    auto movieDuration = mp4Duration(file);
    double fraction = 0;
    bool seekAfterStart = false;
    if (startPosition > 0 && movieDuration && *movieDuration > 0)
        fraction = std::clamp(startPosition / *movieDuration, 0.0, 0.99);
    else if (startPosition > 0)
        seekAfterStart = true;
    std::string body = Plist::playBody(url, fraction);
    std::string contentType = "application/x-apple-binary-plist";
    ControlChannel::Answer played;
    for (int attempt = 1;; ++attempt) {
        played = control.request("POST", "/play", contentType, body, timing.request);
        if (played.response && (played.response->status == 400 || played.response->status == 415)
            && contentType != "text/parameters") {
            // The text form, for receivers that do not read the property list; lines end in LF only.
            logger().notice("airplay: " + name + " answered " + std::to_string(played.response->status)
                + " to the property list; trying the text form");
            contentType = "text/parameters";
            body = "Content-Location: " + url + "\nStart-Position: " + sixDecimals(fraction) + "\n";
            --attempt;
            continue;
        }
        if (!played.response || played.response->status != 500 || attempt == 3 || stopWanted())
            break;
        logger().notice("airplay: " + name + " answered 500 to /play; trying again");
        std::unique_lock guard(lock);
        wake.wait_for(guard, std::chrono::duration<double>(timing.playRetry), [&] { return stopRequested; });
    }
    if (!played.response) {
        end(End::Reason::connectionLost, "The connection to " + name + " was lost (" + played.failure + ").",
            startPosition);
        return linger();
    }
    if (played.passwordGivenUp)
        return passwordEnd();
    saveAcceptedPassword(control);
    int status = played.response->status;
    if (status != 200) {
        std::string message;
        // A 403 after our verify means the TV dropped the pairing; without one, it wants one.
        auto remedy = status != 403 ? End::Remedy::none : verify ? End::Remedy::pairAgain : End::Remedy::pair;
        if (status == 403)
            message = name + (verify ? " no longer knows this computer. Pair again to play on it." : " needs pairing.");
        else if (status == 404)
            message = name + " does not take video URLs.";
        else if (status == 453)
            message = name + " refused the movie.";
        else if (status == 500)
            message = name + " could not start the movie (error 500).";
        else
            message = name + " refused the movie (error " + std::to_string(status) + ").";
        post([status](VideoSession& session) {
            if (session.onRefused_)
                session.onRefused_(status);
        });
        end(End::Reason::error, message, startPosition, remedy);
        return linger();
    }
    logger().notice("airplay: " + name + " took /play (start " + sixDecimals(fraction) + ")");

    enum class Phase { starting, running };
    Phase phase = Phase::starting;
    auto startedAt = Clock::now();
    int idle = 0, failures = 0;
    double lastDuration = 0;
    bool lastPlaying = false;
    std::uint64_t commandsDone = 0, seekDone = 0;
    auto nextPoll = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timing.poll));

    auto lost = [&](const std::string& failure) {
        if (stopWanted())
            return;  // the stop sequence below says what happened
        end(phase == Phase::starting ? End::Reason::error : End::Reason::connectionLost,
            "The connection to " + name + " was lost (" + failure + ").", lastPosition);
    };
    auto startFailed = [&](const std::string& message) {
        // Apple receivers keep an error log for a failed start; Kodi answers 404.
        auto log = control.request("POST", "/getProperty?playbackErrorLog", {}, {}, timing.request);
        if (log.response && log.response->status == 200)
            logger().notice("airplay: " + name + " playback error log: " + std::to_string(log.response->body.size())
                + " bytes");
        end(End::Reason::error, message, lastPosition);
    };

    for (;;) {
        std::optional<Command> command;
        {
            std::unique_lock guard(lock);
            wake.wait_until(guard, nextPoll, [&] { return stopRequested || !commands.empty() || pollNow; });
            if (stopRequested)
                break;
            if (!commands.empty()) {
                command = commands.front();
                commands.pop_front();
            } else {
                pollNow = false;
            }
        }
        if (command) {
            std::string target = command->kind == rate ? "/rate?value=" + sixDecimals(command->value)
                                                       : "/scrub?position=" + sixDecimals(command->value);
            auto answer = control.request("POST", target, {}, {}, timing.request);
            if (!answer.response) {
                lost(answer.failure);
                break;
            }
            if (answer.response->status != 200)
                logger().notice("airplay: " + name + " answered " + std::to_string(answer.response->status) + " to "
                    + target);
            commandsDone = command->id;
            if (command->kind == scrub) {
                seekDone = command->seek;
                logger().notice("airplay: seek on " + name + " to " + seconds(command->value) + " s");
            }
            continue;
        }

        auto answer = control.request("GET", "/playback-info", {}, {}, timing.request);
        nextPoll = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timing.poll));
        if (!answer.response) {
            lost(answer.failure);
            break;
        }
        std::optional<PlistValue> plist;
        if (answer.response->status == 200)
            plist = Plist::parse(answer.response->body);
        if (!plist) {
            if (++failures >= 3) {
                if (phase == Phase::starting)
                    startFailed(name + " could not start the movie (error " + std::to_string(answer.response->status)
                        + ").");
                else
                    end(End::Reason::error, name + " stopped answering (error "
                        + std::to_string(answer.response->status) + ").", lastPosition);
                break;
            }
            continue;
        }
        failures = 0;
        if (const PlistValue* failure = plist->find("error"); failure && failure->isDict) {
            std::string detail = "error " + std::to_string(failure->integer("code").value_or(0)) + ", "
                + failure->text("domain").value_or("unknown domain");
            if (phase == Phase::starting)
                startFailed(name + " could not play the movie (" + detail + ").");
            else
                end(End::Reason::error, name + " could not go on playing the movie (" + detail + ").", lastPosition);
            break;
        }
        auto duration = plist->number("duration");
        bool ready = plist->boolean("readyToPlay").value_or(true);
        if (!duration || !ready) {
            if (phase == Phase::running) {
                bool natural = lastDuration - lastPosition <= 2.0;
                end(natural ? End::Reason::finished : End::Reason::stoppedByReceiver,
                    natural ? std::string() : "The movie was stopped on " + name + ".", lastPosition);
                break;
            }
            if (++idle >= 5) {
                startFailed(name + " did not start the movie.");
                break;
            }
            continue;
        }
        idle = 0;
        if (*duration <= 0) {
            if (phase == Phase::starting && since(startedAt) > timing.startLimit) {
                startFailed(name + " did not start the movie.");
                break;
            }
            continue;
        }
        if (phase == Phase::running && std::abs(*duration - lastDuration) > 1.0) {
            end(End::Reason::takenOver, "Another device is playing on " + name + ".", lastPosition);
            break;
        }
        double position = plist->number("position").value_or(0);
        bool playing = plist->number("rate").value_or(0) >= 0.5;
        if (phase == Phase::starting) {
            phase = Phase::running;
            logger().notice("airplay: " + name + " plays at " + seconds(position) + " s of " + seconds(*duration) + " s");
            if (seekAfterStart) {
                std::lock_guard guard(lock);
                commands.push_front({scrub, std::min(startPosition, *duration - 1), commandsDone, 0});
            }
        } else if (playing != lastPlaying) {
            logger().notice("airplay: " + name + (playing ? " plays" : " paused") + " at " + seconds(position) + " s");
        }
        lastPosition = position;
        lastDuration = *duration;
        lastPlaying = playing;
        Report report{playing ? State::playing : State::paused, position, *duration, commandsDone, seekDone};
        post([report](VideoSession& session) { session.apply(report); });
    }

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
