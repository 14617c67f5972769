// The AirPlay 2 URL session: the main-thread face of ExternalPlayback and the worker that
// speaks to the receiver. Every request is logged with its status and the keys of its answer.
#include "airplay/playback/AirPlay2Session.h"

#include "airplay/pairing/Pairing.h"
#include "airplay/wire/Plist.h"
#include "airplay/playback/PlaybackRules.h"
#include "airplay/playback/TimingResponder.h"
#include "airplay/wire/Plist.h"
#include "support/Threads.h"
#include "support/Diagnostics.h"
#include "support/Scheduler.h"
#include "support/Text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <sys/utsname.h>

namespace telvane::pairing {

namespace {

using airplay::Plist;
using Message = airplay::HttpMessage;

// Plays a URL on an AirPlay 2 receiver with two threads. Main-thread calls such as play and seek
// queue commands under lock_ and wake the worker, which connects, verifies, sets up the session,
// sends /play and then polls. The worker posts its reports and the final end back through the
// mailbox, so state, position and observers are touched on the main thread. The queue, the closing
// flag and the two connection pointers are shared under lock_. Closing sets the flag and closes
// both connections, and the worker leaves by throwing Closing.
std::uint32_t randomU32()
{
    Bytes b = Crypto::random(4);
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

// A locally administered placeholder MAC, fresh per session: we have no stable AirPlay identity.
std::string placeholderMac()
{
    Bytes raw = Crypto::random(6);
    // Clears the two lowest bits of the first byte, then sets the locally administered one and
    // leaves the multicast one off: 0xAF becomes 0xAC and then 0xAE.
    raw[0] = static_cast<std::uint8_t>((raw[0] & 0xFC) | 0x02);
    std::string hex = toHex(raw, true), out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out += (i ? ":" : "") + hex.substr(i, 2);
    return out;
}

std::string keysOf(const Message& answer)
{
    // Limits are tested before parsing, so a body over them is described but not parsed here. The
    // text holds key names or a byte count, not values.
    if (auto over = Plist::overLimits(answer.body))
        return " (a property list " + *over + ", refused)";
    auto plist = Plist::parse(answer.body);
    if (!plist || !plist->isDict())
        return answer.body.empty() ? "" : " (" + std::to_string(answer.body.size()) + " bytes)";
    return " keys " + Text::join(plist->keys(), ",");
}

// The worker's stop: the session is being destroyed.
struct Closing {};

}  // namespace

std::shared_ptr<AirPlay2Session> AirPlay2Session::start(
    Endpoint endpoint, Credentials credentials, std::string mediaUrl, double startSeconds, Options options)
{
    assertMainThread();
    std::shared_ptr<AirPlay2Session> core(new AirPlay2Session(
        std::move(endpoint), std::move(credentials), std::move(mediaUrl), startSeconds, options));
    // The owner's handle: when it goes, the session closes its connections (which stops the TV)
    // at once, and the worker, which holds the object itself, finishes off the main thread,
    // however long a connect still takes. Nobody joins it.
    std::shared_ptr<AirPlay2Session> session(core.get(), [core](AirPlay2Session* raw) mutable {
        raw->close();
        core.reset();
    });
    // Refers to the owner's handle, not to `core`: once the owner lets go, posted closures find
    // nothing to lock even while the worker still keeps the object alive. It is set before the
    // thread starts because post() reads it there.
    session->weakSelf_ = session;
    session->reportedAt_ = Scheduler::main().now();
    session->position_ = startSeconds;
    startPeerThread([core] { core->run(); });
    return session;
}

AirPlay2Session::AirPlay2Session(
    Endpoint endpoint, Credentials credentials, std::string mediaUrl, double startSeconds, Options options)
    : endpoint_(std::move(endpoint)), credentials_(std::move(credentials)), mediaUrl_(std::move(mediaUrl)),
      startSeconds_(startSeconds), options_(std::move(options)), mailbox_(Scheduler::main().mailbox())
{
    // The worker dereferences the clock without a check, so it must be set by the end of
    // construction.
    if (!options_.clock)
        options_.clock = airplay::SessionClock::steady();
}

AirPlay2Session::~AirPlay2Session() = default;

void AirPlay2Session::close()
{
    assertMainThread();
    // What the owner gave (observers, a seek's completion) goes here, on the main thread.
    observers_ = ObserverList();
    endObservers_ = airplay::EndObservers();
    // A pending seek completion is dropped here without being called.
    seekCompletion_ = nullptr;
    {
        // The worker publishes each connection under this same lock after checking closing_. So
        // either the pointer is already here and gets closed, or the worker takes the lock later,
        // sees the flag and throws.
        std::lock_guard guard(lock_);
        closing_ = true;
        if (control_)
            control_->close();
        if (events_)
            events_->close();
    }
    wake_.notify_all();
}

// --- main thread ---

ExternalPlayback::State AirPlay2Session::state() const
{
    assertMainThread();
    return state_;
}

// Between reports the position is extrapolated while playing: a report of 100 s at rate 1, taken
// 2.5 s ago, gives 102.5, capped at the duration. A duration of 0 counts as unknown and sets no
// cap.
double AirPlay2Session::currentTime() const
{
    assertMainThread();
    if (state_ != State::playing)
        return position_;
    double moved = position_ + (Scheduler::main().now() - reportedAt_) * rate_;
    return duration_ > 0 ? std::min(moved, duration_) : moved;
}

double AirPlay2Session::duration() const
{
    assertMainThread();
    return duration_;
}

// Changes no local state: rate_ and state_ follow when a later report comes back from the worker.
void AirPlay2Session::play()
{
    assertMainThread();
    enqueue({Command::Kind::rate, 1});
}

void AirPlay2Session::pause()
{
    assertMainThread();
    enqueue({Command::Kind::rate, 0});
}

void AirPlay2Session::seek(double seconds, std::function<void(bool)> completion)
{
    assertMainThread();
    // A new seek replaces an unfinished one, whose completion hears false. The exchange stores the
    // new completion before the old one is called, so a callback that looks at the session finds
    // it consistent.
    if (auto previous = std::exchange(seekCompletion_, std::move(completion)))
        previous(false);
    if (ended_) {
        if (auto done = std::exchange(seekCompletion_, {}))
            done(false);
        return;
    }
    // Stops one second short of the end: with a duration of 120, a seek to 500 goes to 119. A
    // duration of 1 or less gives no usable upper bound, so only negative values are raised to 0.
    double clamped = duration_ > 1 ? std::clamp(seconds, 0.0, duration_ - 1) : std::max(0.0, seconds);
    // The generation number ties the receiver's later answer to this seek and no other.
    enqueue({Command::Kind::scrub, clamped, ++seekGeneration_});
}

void AirPlay2Session::stop()
{
    assertMainThread();
    // Takes its turn in the queue, so commands given earlier are sent first. The session ends for
    // observers only when the worker's end is posted back.
    enqueue({Command::Kind::stop});
}

void AirPlay2Session::selectTrack(const Track& track)
{
    assertMainThread();
    if (ended_)
        return;
    // Both choices are remembered because each put carries both groups; sending the new one alone
    // would lose the other.
    if (track.kind == Track::Kind::audio)
        audioChoice_ = track;
    else
        subtitleChoice_ = track;
    Command command{Command::Kind::media};
    command.body = mediaSelectionBody(audioChoice_, subtitleChoice_);
    enqueue(std::move(command));
}

std::string AirPlay2Session::mediaSelectionBody(const std::optional<Track>& audio, const std::optional<Track>& subtitle)
{
    // The form an iPhone puts (seen in a receiver's capture): one entry per group, the group's
    // type always, the option's ID when one is chosen; subtitles off is the bare "sbtl" entry.
    std::vector<Plist> selection;
    // Walks pointers to the two optionals so that the tracks are not copied. With audio track 3
    // chosen and no subtitle, the result is a "soun" entry with ID 3 and a bare "sbtl" entry.
    for (const auto& [chosen, type] : {std::pair{&audio, "soun"}, std::pair{&subtitle, "sbtl"}}) {
        Plist entry = Plist::dict();
        entry.set("MediaSelectionGroupMediaType", type);
        // A track chosen without an ID falls through both branches and sends just its group type.
        // That keeps it distinct from audio that was never chosen, which is marked automatic.
        if (*chosen && (*chosen)->trackID) {
            const Track& track = **chosen;
            entry.setUint("MediaSelectionOptionsPersistentID", static_cast<std::uint64_t>(*track.trackID));
            if (!track.name.empty())
                entry.set("MediaSelectionOptionsName", track.name);
            if (track.language) {
                entry.set("MediaSelectionOptionsExtendedLanguageTag", *track.language);
                entry.set("MediaSelectionOptionsUnicodeLanguageIdentifier", *track.language);
            }
        } else if (!*chosen && type == std::string_view("soun")) {
            entry.setBool("AutomaticallySelected", true);  // audio never chosen: the TV's own
        }
        selection.push_back(std::move(entry));
    }
    Plist body = Plist::dict();
    body.setArray("value", std::move(selection));
    return body.toBinary();
}

std::optional<std::vector<ExternalPlayback::Track>> AirPlay2Session::reportedSelection(const std::string& playbackInfo)
{
    auto info = airplay::Plist::parse(playbackInfo);
    const airplay::Plist* selection = info ? info->find("selectedMediaArray") : nullptr;
    // No list at all gives nullopt, and apply() then keeps the tracks it had; a list without known
    // groups gives an empty vector, which replaces them.
    if (!selection)
        return std::nullopt;
    // The value of a put is wrapped in {value: [...]}; a report may carry either form.
    if (const airplay::Plist* value = selection->find("value"))
        selection = value;
    std::vector<Track> tracks;
    for (const auto& entry : selection->items) {
        // An entry with no type compares unequal to both names and is skipped like an unknown one.
        auto type = entry.text("MediaSelectionGroupMediaType");
        if (type != "soun" && type != "sbtl")
            continue;
        Track track;
        track.kind = type == "soun" ? Track::Kind::audio : Track::Kind::subtitle;
        // An entry without an option ID still becomes a track, so a bare "sbtl" entry comes back
        // as a subtitle track with no ID.
        track.trackID = entry.integer("MediaSelectionOptionsPersistentID");
        track.language = entry.text("MediaSelectionOptionsExtendedLanguageTag");
        track.name = entry.text("MediaSelectionOptionsName").value_or("");
        tracks.push_back(std::move(track));
    }
    return tracks;
}

Subscription AirPlay2Session::observe(std::function<void()> observer)
{
    assertMainThread();
    return observers_.add(std::move(observer));
}

Subscription AirPlay2Session::observeEnd(std::function<void(const End&)> observer)
{
    assertMainThread();
    return endObservers_.add(std::move(observer));
}

// Commands given while the worker is still connecting wait in the queue until the polling loop
// takes them. The lock is released before the notify so that the woken worker does not run
// straight into it.
void AirPlay2Session::enqueue(Command command)
{
    {
        std::lock_guard guard(lock_);
        commands_.push_back(std::move(command));
    }
    wake_.notify_all();
}

void AirPlay2Session::apply(const Report& report)
{
    // A report still in the mailbox when the session ended must not bring it back to playing.
    if (ended_)
        return;
    position_ = report.position;
    duration_ = report.duration;
    rate_ = report.rate;
    if (report.tracks)
        reported_ = *report.tracks;
    // Stamped together with the position, since currentTime() extrapolates from this pair.
    reportedAt_ = Scheduler::main().now();
    if (report.state)
        state_ = *report.state;
    observers_.notify();
}

void AirPlay2Session::seekFinished(std::uint64_t generation)
{
    // If seeks 4 and 5 were made and the report for 4 arrives, the stored completion belongs to 5
    // and must stay.
    if (generation == seekGeneration_)
        if (auto done = std::exchange(seekCompletion_, {}))
            done(true);
}

void AirPlay2Session::finish(const End& end, bool needsPairing)
{
    // The first end wins; a later one neither changes the state nor notifies again.
    if (ended_)
        return;
    // The fields are set before any callback runs, so a completion or observer that queries the
    // session already sees it ended.
    ended_ = true;
    needsPairing_ = needsPairing;
    position_ = end.position;
    state_ = State::ended;
    if (auto done = std::exchange(seekCompletion_, {}))
        done(false);
    observers_.notify();
    endObservers_.notify(end);
}

// --- worker thread ---

void AirPlay2Session::post(std::function<void(AirPlay2Session&)> fn)
{
    // The closure locks the weak handle on the main thread, just before use. If the owner has let
    // go by then, the call is dropped.
    mailbox_->post([weak = weakSelf_, fn = std::move(fn)] {
        if (auto self = weak.lock())
            fn(*self);
    });
}

void AirPlay2Session::run()
{
    // Closing posts no end, because the owner's handle and observers are gone by then.
    try {
        runSession();
    } catch (const Closing&) {
        logger().notice("airplay2: session closed with its window");
    }
}

namespace {

struct SessionEnd {
    ExternalPlayback::End end;
    bool needsPairing = false;
};

}  // namespace

void AirPlay2Session::runSession()
{
    using Reason = End::Reason;
    // One ID for the whole session: it goes into the SETUP body and into the X-Apple-Session-ID
    // header of the plain HTTP requests.
    const std::string sessionId = Text::randomUuid();
    const std::string dacpId = toHex(Crypto::random(8), true);
    const std::string activeRemote = std::to_string(randomU32());
    const std::string mac = placeholderMac();
    int cseq = 0;
    // ending() captures this by reference, so an end sent from any later step carries the last
    // position known at that moment.
    double lastPosition = startSeconds_;
    airplay::SessionClock& clock = *options_.clock;
    auto clockNow = [&clock] { return clock.now(); };
    const std::string receiverName = endpoint_.name.empty() ? "The Apple TV" : endpoint_.name;

    auto finishWith = [&](const End& end) {
        SessionEnd out{end, end.remedy == End::Remedy::pairAgain};
        // Indexed by the reason's numeric value, so the order has to follow the enum.
        static const char* names[] = {"finished", "stoppedByReceiver", "error", "connectionLost", "takenOver", "stopped"};
        logger().notice(std::string("airplay2: ended: ") + names[static_cast<int>(end.reason)] +
                        (out.end.message.empty() ? "" : " (" + out.end.message + ")"));
        // Captured by copy: the closure runs later on the main thread, when this stack frame may
        // be gone.
        post([out](AirPlay2Session& self) { self.finish(out.end, out.needsPairing); });
    };
    auto ending = [&](Reason reason, std::string message, bool needsPairing = false) {
        End end{reason, std::move(message), lastPosition};
        if (needsPairing)
            end.remedy = End::Remedy::pairAgain;
        finishWith(end);
    };
    // close() makes blocked I/O fail like a broken network. Handlers ask this first, so that the
    // session's own closing is not reported as an error.
    auto closingNow = [&] {
        std::lock_guard guard(lock_);
        return closing_;
    };
    // Waits until `deadline` (clock seconds), a command or closing.
    auto waitUntil = [&](double deadline) {
        // Returns at once when commands are already queued, since the predicate is tested under
        // the lock along with the flag.
        std::unique_lock guard(lock_);
        clock.waitUntil(guard, wake_, deadline, [&] { return closing_ || !commands_.empty(); });
        if (closing_)
            throw Closing{};
    };
    // Unlike waitUntil, this ignores queued commands, so a retry keeps its full delay; only
    // closing cuts it short.
    auto sleepFor = [&](double seconds) {
        std::unique_lock guard(lock_);
        clock.waitUntil(guard, wake_, clockNow() + seconds, [&] { return closing_; });
        if (closing_)
            throw Closing{};
    };

    // 1. Connect (registered at once, so that closing the window wakes a slow verify), then
    // pair-verify and encryption.
    std::unique_ptr<Connection> control;
    try {
        control = Connection::open(endpoint_.host, endpoint_.port, options_.requestTimeout);
    } catch (const IoError& e) {
        if (closingNow())
            throw Closing{};
        ending(Reason::error, std::string("Could not reach the Apple TV: ") + e.what());
        return;
    }
    {
        // close() may have run while the open was blocking and found no pointer to close. Checking
        // the flag under the lock that publishes the pointer covers that gap.
        std::lock_guard guard(lock_);
        if (closing_)
            throw Closing{};
        control_ = control.get();
    }
    VerifiedConnection verified;
    try {
        // Also fills verified.shared, from which the event channel's keys are derived further
        // down.
        verify(*control, credentials_, verified.shared);
    } catch (const PairingError& e) {
        {
            // The Guard below does not exist yet, so this path withdraws the pointer itself before
            // `control` is destroyed on return; otherwise close() could reach a dead connection.
            std::lock_guard guard(lock_);
            control_ = nullptr;
        }
        if (closingNow())
            throw Closing{};
        logger().error(std::string("airplay2: verify failed: ") + PairingError::kindName(e.kind()) + ": " + e.what());
        ending(Reason::error, e.userMessage(), e.offersRepairing());
        return;
    }
    std::unique_ptr<Connection> events;
    std::thread eventThread;
    // The order matters: closing the connections ends the event thread's blocking receive, and
    // only then can the join return. The join runs without lock_, so close() on the main thread is
    // not held up by it. The pointers are cleared while both connections still exist.
    auto cleanUp = [&] {
        {
            std::lock_guard guard(lock_);
            control->close();
            if (events)
                events->close();
        }
        if (eventThread.joinable())
            eventThread.join();
        std::lock_guard guard(lock_);
        control_ = nullptr;
        events_ = nullptr;
    };
    // Runs the clean-up on every return and throw from here on. It is declared after control,
    // events and eventThread, so it is destroyed before them; a thread still joinable at its own
    // destruction would terminate the process.
    struct Guard {
        std::function<void()> fn;
        ~Guard() { fn(); }
    } guard{cleanUp};

    bool first = true;
    // Picks the headers by protocol: RTSP requests are numbered from CSeq 1, while the others
    // carry the session ID and leave the counter alone. An empty label keeps the routine polls out
    // of the log.
    auto send = [&](Message request, const std::string& label) {
        if (request.protocol == "RTSP/1.0") {
            request.with("CSeq", std::to_string(++cseq))
                .with("DACP-ID", dacpId)
                .with("Active-Remote", activeRemote)
                .with("Client-Instance", dacpId)
                .with("User-Agent", "AirPlay/550.10");
        } else {
            request.with("User-Agent", "AirPlay/550.10").with("X-Apple-Session-ID", sessionId);
        }
        // The first request through here is SETUP, which gets a limit of its own.
        double timeout = first ? options_.firstRequestTimeout : options_.requestTimeout;
        first = false;
        Message answer = control->exchange(request, timeout);
        if (!label.empty())
            logger().notice("airplay2: " + label + " -> " + std::to_string(answer.status) + keysOf(answer));
        return answer;
    };
    auto rtsp = [&](const std::string& method, const std::string& target, std::string body = {}) {
        Message request;
        request.method = method;
        request.target = target;
        request.protocol = "RTSP/1.0";
        if (!body.empty())
            request.with("Content-Type", "application/x-apple-binary-plist");
        request.body = std::move(body);
        return request;
    };
    // Leaves the protocol at the message's default, and that is how send() tells these requests
    // from the RTSP ones.
    auto http = [&](const std::string& method, const std::string& target, std::string body = {}) {
        Message request;
        request.method = method;
        request.target = target;
        if (!body.empty())
            request.with("Content-Type", "application/x-apple-binary-plist");
        request.body = std::move(body);
        return request;
    };

    // Declared outside the try because the last handler judges a failure by how far playback had
    // got.
    airplay::PlaybackTrack track;
    track.position = startSeconds_;
    airplay::PlaybackLimits limits;
    limits.startLimit = options_.startingLimit;
    try {
        // 2. The timing responder, on the address the TV reaches us at.
        TimingResponder timing(control->localAddress());

        // 3. SETUP.
        utsname system{};
        ::uname(&system);
        // The timing responder has to be running before this body is built, since its port goes
        // into it.
        Plist setup = Plist::dict();
        setup.set("deviceID", mac)
            .set("macAddress", mac)
            .set("sessionUUID", sessionId)
            .setUint("timingPort", static_cast<std::uint64_t>(timing.port()))
            .set("timingProtocol", "NTP")
            .setBool("isMultiSelectAirPlay", true)
            .setBool("groupContainsGroupLeader", false)
            .set("model", "Telvane")
            .set("name", "Telvane")
            .set("osName", "Linux")
            .set("osVersion", system.release)
            .set("osBuildVersion", system.release)
            .set("sourceVersion", "550.10")
            .setBool("senderSupportsRelay", false)
            .setBool("statsCollectionEnabled", false);
        std::string local = control->localAddress();
        // Colons mean an IPv6 address, which needs brackets inside a URL.
        if (local.find(':') != std::string::npos)
            local = "[" + local + "]";
        // The random number makes the target unique to this session; RECORD has to use the same
        // target.
        std::string setupTarget = "rtsp://" + local + "/" + std::to_string(randomU32());
        Message setupAnswer = send(rtsp("SETUP", setupTarget, setup.toBinary()), "SETUP");
        if (setupAnswer.status == 470) {
            ending(Reason::error, "The Apple TV no longer knows this computer. Pair again to play on it.", true);
            return;
        }
        if (setupAnswer.status != 200) {
            ending(Reason::error, "The Apple TV refused the session (SETUP " + std::to_string(setupAnswer.status) + ").");
            return;
        }
        // An unreadable body and a missing port both end up as 0, and the connection loop below is
        // then skipped.
        int eventPort = static_cast<int>(Plist::parse(setupAnswer.body).value_or(Plist()).number("eventPort").value_or(0));

        // 4. The event channel: answer every request with 200.
        for (int attempt = 1; eventPort > 0 && attempt <= 5 && !events; ++attempt) {
            // A failed try is followed by half a second of sleep, the fifth included, so five
            // failures add 2.5 s to the connecting itself. Running out of tries is not fatal: the
            // session goes on without the channel.
            try {
                events = Connection::open(endpoint_.host, eventPort, options_.requestTimeout);
            } catch (const IoError& e) {
                logger().notice("airplay2: event channel try " + std::to_string(attempt) + ": " + e.what());
                sleepFor(0.5);
            }
        }
        if (events) {
            // Must come before the thread starts, so that its first receive already uses the keys.
            // An empty secret leaves the channel in the clear.
            if (!verified.shared.empty())
                events->encrypt(ControlKeys::events(verified.shared));
            {
                std::lock_guard lock(lock_);
                if (closing_)
                    throw Closing{};
                events_ = events.get();
            }
            logger().notice("airplay2: event channel open on port " + std::to_string(eventPort));
            // Takes a raw pointer, which stays valid because the clean-up joins this thread before
            // `events` is destroyed.
            eventThread = startThread([connection = events.get()] {
                try {
                    for (;;) {
                        // Waits up to a day, 86400 seconds, because the receiver may have nothing
                        // to say for a long time. Closing the connection ends the wait by an
                        // exception.
                        Message request = connection->receive(24 * 3600);
                        logger().notice("airplay2: event " + request.method + " " + request.target + keysOf(request));
                        Message answer;
                        answer.protocol = request.protocol.empty() ? "RTSP/1.0" : request.protocol;
                        answer.status = 200;
                        // Echoed so that the receiver can match the answer to its request.
                        if (auto value = request.header("CSeq"))
                            answer.with("CSeq", *value);
                        if (auto value = request.header("Server"))
                            answer.with("Server", *value);
                        answer.with("Audio-Latency", "0");
                        connection->send(answer, 10);
                    }
                } catch (const std::exception& e) {
                    // Losing this channel ends only this thread; the worker is not told and keeps
                    // polling.
                    logger().notice(std::string("airplay2: event channel ended: ") + e.what());
                }
            });
        } else {
            logger().notice("airplay2: going on without an event channel");
        }

        // 5. Keep-alive, then RECORD.
        send(rtsp("POST", "/feedback"), "POST /feedback");
        double nextFeedback = clockNow() + options_.feedbackInterval;
        send(rtsp("RECORD", setupTarget), "RECORD");

        // 6. /play, up to three attempts on a 500.
        Plist play = Plist::dict();
        play.set("Content-Location", mediaUrl_)
            .setReal("Start-Position-Seconds", startSeconds_)
            .set("uuid", Text::randomUuid())
            .setReal("rate", 1.0)
            .set("mediaType", "file")
            .setUint("streamType", 1)
            .setReal("volume", 1.0)
            .setUint("playbackRestrictions", 0)
            .setUint("referenceRestrictions", 3)
            .set("clientBundleID", "org.telvane.Telvane")
            .set("clientProcName", "telvane")
            .set("SenderMACAddress", mac)
            .set("model", "Telvane")
            .set("osBuildVersion", system.release);
        // Serialised once, so every attempt sends the same bytes, the same uuid included.
        std::string playBody = play.toBinary();
        int playStatus = 0;
        // Taken before the first attempt, so time spent on retries counts as part of the start.
        track.startedAt = clockNow();
        for (int attempt = 1; attempt <= options_.playAttempts; ++attempt) {
            Message request = http("POST", "/play", playBody);
            request.with("X-Apple-ProtocolVersion", "1").with("X-Apple-Stream-ID", "1");
            try {
                playStatus = send(request, "POST /play attempt " + std::to_string(attempt)).status;
            } catch (const IoError& e) {
                if (closingNow())
                    throw Closing{};
                // Not a lost session to re-attach to: the receiver never took the movie.
                finishWith(airplay::refusedPlay(std::nullopt, e.what(), receiverName, true, startSeconds_));
                return;
            }
            // Only a 500 is tried again. With three attempts, the answers 500, 500, 200 cost two
            // delays; any other status leaves the loop at once.
            if (playStatus != 500)
                break;
            if (attempt < options_.playAttempts)
                sleepFor(options_.playRetryDelay);
        }
        if (playStatus != 200) {
            finishWith(airplay::refusedPlay(playStatus, {}, receiverName, true, startSeconds_));
            return;
        }

        // 7. The property puts and the rate, without which the item starts paused.
        auto put = [&](const std::string& name, std::string body) {
            send(http("PUT", "/setProperty?" + name, std::move(body)), "PUT /setProperty?" + name);
        };
        put("isInterestedInDateRange", Plist::dict().setBool("value", true).toBinary());
        put("actionAtItemEnd", Plist::dict().setUint("value", 0).toBinary());
        send(http("POST", "/rate?value=1.000000"), "POST /rate?value=1.000000");
        for (const char* name : {"forwardEndTime", "reverseEndTime"}) {
            // Built anew for each name because setDict takes the dictionary over and leaves
            // nothing to reuse.
            Plist time = Plist::dict();
            time.setUint("epoch", 0).setUint("flags", 0).setUint("timescale", 0).setUint("value", 0);
            Plist body = Plist::dict();
            body.setDict("value", std::move(time));
            put(name, body.toBinary());
        }

        // 8. Polling, the keep-alive and the commands, until the end.
        std::string lastKeys;
        // The generation of a scrub the receiver accepted but no report has confirmed yet; 0 means
        // none.
        std::uint64_t seekToReport = 0;
        double nextPoll = clockNow() + options_.pollInterval;
        for (;;) {
            // Sleeps until the nearer deadline. If feedback is due at 9.5 and the poll at 10, the
            // loop wakes at 9.5, sends the feedback and goes round again without polling.
            waitUntil(std::min(nextPoll, nextFeedback));
            std::deque<Command> commands;
            {
                std::lock_guard lock(lock_);
                // The batch is taken under the lock and sent without it, so a slow exchange does
                // not block the main thread in enqueue().
                commands.swap(commands_);
            }
            for (const Command& command : commands) {
                // Whatever follows a stop in the batch is dropped. Returning runs the Guard, which
                // closes the connection.
                if (command.kind == Command::Kind::stop) {
                    // Closing C is how this path stops; there is no /stop.
                    logger().notice("airplay2: stop by closing the control connection");
                    ending(Reason::stopped, "");
                    return;
                }
                if (command.kind == Command::Kind::rate) {
                    send(http("POST", "/rate?value=" + Text::sixDecimals(command.value)), "POST /rate?value=" + Text::sixDecimals(command.value));
                } else if (command.kind == Command::Kind::media) {
                    Message answer = send(http("PUT", "/setProperty?selectedMediaArray", command.body),
                        "PUT /setProperty?selectedMediaArray");
                    if (answer.status != 200)
                        logger().notice("airplay2: the TV did not take the track choice (" +
                            std::to_string(answer.status) + ")");
                } else {
                    Message answer = send(http("POST", "/scrub?position=" + Text::sixDecimals(command.value)),
                        "POST /scrub?position=" + Text::sixDecimals(command.value));
                    // An accepted seek is not complete yet: its completion waits for the next
                    // report, so that the caller then reads a position fetched after the scrub. A
                    // later scrub in the same batch overwrites this one.
                    seekToReport = answer.status == 200 ? command.seekGeneration : 0;
                    // A refused seek fails right away, under the same generation test as in
                    // seekFinished(), so a newer seek keeps its completion.
                    if (answer.status != 200)
                        post([generation = command.seekGeneration](AirPlay2Session& self) {
                            if (generation == self.seekGeneration_)
                                if (auto done = std::exchange(self.seekCompletion_, {}))
                                    done(false);
                        });
                }
                nextPoll = clockNow();  // show the effect at once
            }
            if (clockNow() >= nextFeedback) {
                Message answer = send(rtsp("POST", "/feedback"), "");
                if (answer.status != 200)
                    logger().notice("airplay2: POST /feedback -> " + std::to_string(answer.status));
                // Counted from the end of the exchange, so a slow answer does not make keep-alives
                // pile up.
                nextFeedback = clockNow() + options_.feedbackInterval;
            }
            if (clockNow() < nextPoll)
                continue;
            Message answer;
            airplay::PlaybackInfo info;
            // An I/O error here becomes a "lost" reading instead of leaving the loop, and
            // judgePlayback decides what it means from the track so far.
            try {
                answer = send(http("GET", "/playback-info"), "");
                // The view borrows answer.body without copying it, so it is good only as long as
                // `answer` is left alone.
                info = airplay::PlaybackInfo::read(answer.status,
                    std::string_view(reinterpret_cast<const char*>(answer.body.data()), answer.body.size()));
            } catch (const IoError& e) {
                if (closingNow())
                    throw Closing{};
                info = airplay::PlaybackInfo::lost(e.what());
            }
            nextPoll = clockNow() + options_.pollInterval;
            std::string keys = std::to_string(answer.status) + keysOf(answer);
            if (keys != lastKeys) {  // log the answer's shape when it changes, not every second
                logger().notice("airplay2: GET /playback-info -> " + keys);
                lastKeys = keys;
            }
            // The judge gets the previous track and returns the next one; assigning it back below
            // carries the playback history from poll to poll.
            airplay::PlaybackVerdict verdict = airplay::judgePlayback(track, info, clockNow(), receiverName, limits);
            track = verdict.track;
            // An ended verdict brings its own position; otherwise the track's is kept for an end
            // that arises elsewhere, such as a stop command.
            lastPosition = verdict.kind == airplay::PlaybackVerdict::Kind::ended ? verdict.end.position : track.position;
            if (verdict.kind == airplay::PlaybackVerdict::Kind::ended) {
                finishWith(verdict.end);
                return;
            }
            if (verdict.kind == airplay::PlaybackVerdict::Kind::report) {
                Report report{verdict.state, track.position, track.duration, track.rate, reportedSelection(answer.body)};
                post([report](AirPlay2Session& self) { self.apply(report); });
                if (seekToReport) {
                    // Posted after the report, so that the position is applied before the seek's
                    // completion is called.
                    post([generation = seekToReport](AirPlay2Session& self) { self.seekFinished(generation); });
                    seekToReport = 0;
                }
            }
        }
    } catch (const Closing&) {
        // Passed on to run(); unwinding runs the Guard on the way, so the connections are closed
        // and the event thread joined first.
        throw;
    } catch (const std::exception& e) {
        if (closingNow())
            throw Closing{};
        logger().error(std::string("airplay2: connection: ") + e.what());
        // Before the movie ran, the start failed: there is nothing to re-attach to.
        auto lost = airplay::PlaybackInfo::lost(e.what());
        // `track` holds whatever the last verdict left, or just the start position if SETUP itself
        // failed.
        finishWith(airplay::judgePlayback(track, lost, clockNow(), receiverName, limits).end);
    }
}

}  // namespace telvane::pairing
