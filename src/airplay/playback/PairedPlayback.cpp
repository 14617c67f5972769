// Playback on a paired receiver: the stored pairing picks the session, and this object stands
// in for it until it runs.
#include "airplay/playback/PairedPlayback.h"

#include "airplay/playback/ServedMovie.h"
#include "airplay/wire/ControlChannel.h"
#include "airplay/pairing/LegacyPairing.h"
#include "support/Threads.h"
#include "support/Diagnostics.h"
#include "support/Scheduler.h"

namespace telvane::airplay {

namespace {

// Legacy pair-verify as two POSTs on the AirPlay 1 control connection, which then goes on in
// plain HTTP.
std::optional<ExternalPlayback::End> legacyVerify(ControlChannel& control, const pairing::Credentials& credentials,
    double seconds)
{
    // Turns a request that got no response into an exception, so verify never sees an empty
    // answer. Each POST has its own limit of `seconds`.
    auto poster = [&control, seconds](const std::string& path, const char* type, const std::string& body) {
        auto answer = control.request("POST", path, type, body, seconds);
        if (!answer.response)
            throw pairing::IoError(pairing::IoError::Kind::failed, answer.failure);
        return std::move(*answer.response);
    };
    // An empty result means verified, and the session goes on over the same connection. A
    // PairingError becomes an End instead of leaving this function.
    try {
        pairing::Legacy::verify(poster, credentials);
        return std::nullopt;
    } catch (const pairing::PairingError& e) {
        logger().error(std::string("airplay: legacy verify failed: ") + pairing::PairingError::kindName(e.kind()) + ": "
            + e.what());
        ExternalPlayback::End end;
        end.reason = ExternalPlayback::End::Reason::error;
        end.message = e.userMessage();
        // The pairAgain remedy is set only for errors that a new pairing can cure; the others keep
        // the default remedy.
        if (e.offersRepairing())
            end.remedy = ExternalPlayback::End::Remedy::pairAgain;
        return end;
    }
}

}  // namespace

// Any one of the three is enough. With both feature bits clear, credentials made by a HAP pairing
// still select AirPlay 2.
bool PairedPlayback::usesAirPlay2(const DiscoveredReceiver& receiver, pairing::PairingMethod method)
{
    // A HAP verify encrypts the connection, which only the AirPlay 2 session speaks.
    return (receiver.features >> 38 & 1) || (receiver.features >> 48 & 1) || method == pairing::PairingMethod::hap;
}

std::shared_ptr<PairedPlayback> PairedPlayback::start(
    const DiscoveredReceiver& receiver, const std::filesystem::path& file, double position, Config config)
{
    assertMainThread();
    std::shared_ptr<PairedPlayback> playback(new PairedPlayback(receiver, file, position, std::move(config)));
    // Must be set before the thread starts, because lookUp copies it for the closure it posts
    // back.
    playback->weakSelf_ = playback;
    playback->lookup_ = startThread([raw = playback.get()] { raw->lookUp(); });
    return playback;
}

// lookUp reads the receiver, file, position and config on its own thread without a lock. That
// holds because no method here writes them after construction.
PairedPlayback::PairedPlayback(
    const DiscoveredReceiver& receiver, const std::filesystem::path& file, double position, Config config)
    : receiver_(receiver), file_(file), position_(position), config_(std::move(config)),
      mailbox_(Scheduler::main().mailbox())
{
}

PairedPlayback::~PairedPlayback()
{
    // The lookup thread uses a raw pointer to this object, so destruction waits until it has
    // returned.
    if (lookup_.joinable())
        lookup_.join();
}

// Called on the lookup thread.
void PairedPlayback::lookUp()
{
    Found found;
    const std::string& name = receiver_.name;
    // An exception from opening or loading leaves the credentials empty, so it ends in the same
    // "needs pairing" failure as a receiver with nothing stored.
    try {
        auto store = config_.openStore ? config_.openStore() : pairing::CredentialStore::open();
        found.credentials = store->load(receiver_.id);
    } catch (const std::exception& e) {
        logger().error("airplay: cannot read the pairing of " + receiver_.id + ": " + e.what());
    }
    if (!found.credentials || !found.credentials->complete()) {
        logger().notice("airplay: no pairing stored for " + receiver_.id);
        End end;
        end.reason = End::Reason::error;
        end.message = name + " needs pairing. Choose it again to pair with the PIN the TV shows.";
        end.position = position_;
        end.remedy = End::Remedy::pair;
        // Three outcomes leave this chain: a failure, a running server for AirPlay 2, or neither,
        // which begin() takes as AirPlay 1.
        found.failure = end;
    } else if (usesAirPlay2(receiver_, found.credentials->method)) {
        auto served = ServedMovie::start(receiver_.endpoint, file_, name);
        found.server = std::move(served.server);
        found.url = served.url;
        if (!found.server)
            found.failure = End{End::Reason::error, served.error, position_};
    }
    // Hands the result to the main thread. The weak pointer keeps a late result from reaching a
    // destroyed object; a server in it then goes with the closure.
    mailbox_->post([weak = weakSelf_, found = std::move(found)]() mutable {
        if (auto self = weak.lock())
            self->begin(std::move(found));
    });
}

void PairedPlayback::begin(Found found)
{
    // Returning here also destroys a server the lookup started, since `found` is held by value.
    if (end_)
        return;  // stopped while looking up
    if (found.failure)
        return finish(*found.failure);
    // Safe to dereference: lookUp sets a failure whenever the credentials are missing or
    // incomplete.
    const pairing::Credentials& credentials = *found.credentials;
    logger().notice(std::string("airplay: playing on ") + receiver_.name + " with its " + methodName(credentials.method)
        + " pairing over AirPlay " + (found.server ? "2" : "1"));
    if (found.server) {
        // Kept as a member because the receiver fetches from it during playback; finish() lets it
        // go.
        server_ = std::move(found.server);
        pairing::Endpoint endpoint{receiver_.endpoint.host, receiver_.endpoint.port, receiver_.id, receiver_.name};
        attach(pairing::AirPlay2Session::start(endpoint, credentials, found.url, position_, config_.airPlay2));
        return;
    }
    VideoSession::Options options = config_.airPlay1;
    // Copies the credentials, as `found` is gone once begin() returns and the session may call
    // this later.
    options.verify = [credentials, seconds = options.timing.firstRequest](ControlChannel& control) {
        return legacyVerify(control, credentials, seconds);
    };
    attach(VideoSession::start({receiver_.name, receiver_.id, receiver_.endpoint}, file_, position_, std::move(options)));
}

// Joins the real session to this object and then replays what was asked for while there was none.
// After pause() and seek(90) during the lookup, the session gets the pause first, then the seek to
// 90.
void PairedPlayback::attach(std::shared_ptr<ExternalPlayback> inner)
{
    inner_ = std::move(inner);
    // The callbacks hold a weak pointer because this object owns the session; a strong one would
    // be a cycle that keeps both alive.
    std::weak_ptr<PairedPlayback> weak = weakSelf_;
    innerObserver_ = inner_->observe([weak] {
        if (auto self = weak.lock())
            self->observers_.notify();
    });
    innerEnd_ = inner_->observeEnd([weak](const End& end) {
        if (auto self = weak.lock())
            self->finish(end);
    });
    if (pauseWanted_)
        inner_->pause();
    if (auto seek = std::exchange(seekWanted_, std::nullopt))
        inner_->seek(seek->first, std::move(seek->second));
    observers_.notify();
}

// The single way to the ended state, for a failed lookup, an early stop and the session's own end.
// Only the first call counts, so end observers are notified once.
void PairedPlayback::finish(const End& end)
{
    if (end_)
        return;
    // Set before any callback runs, so a completion or observer that asks for the state sees
    // ended, and a seek made from a completion with no session is answered at once rather than
    // stored.
    end_ = end;
    if (auto seek = std::exchange(seekWanted_, std::nullopt))
        if (seek->second)
            seek->second(false);
    // Receivers fetch a HEAD or two after the end; then the token goes with the server.
    if (server_)
        Scheduler::main().postAfter(config_.serveAfterEnd, [server = std::move(server_)] {});
    observers_.notify();
    endObservers_.notify(end);
}

ExternalPlayback::State PairedPlayback::state() const
{
    assertMainThread();
    // Checked first, because inner_ stays set after the end.
    if (end_)
        return State::ended;
    return inner_ ? inner_->state() : State::starting;
}

double PairedPlayback::currentTime() const
{
    assertMainThread();
    if (end_)
        return end_->position;
    // Until a session exists, the time is the requested start position.
    return inner_ ? inner_->currentTime() : position_;
}

double PairedPlayback::duration() const
{
    assertMainThread();
    // 0 until a session exists.
    return inner_ ? inner_->duration() : 0;
}

void PairedPlayback::play()
{
    assertMainThread();
    // Cancels a pause made during the lookup, so attach() does not apply it.
    pauseWanted_ = false;
    if (inner_)
        inner_->play();
}

void PairedPlayback::pause()
{
    assertMainThread();
    pauseWanted_ = true;
    if (inner_)
        inner_->pause();
}

// Before the session exists only the latest seek is kept. With seek(40) then seek(90), the first
// completion gets false and only 90 reaches the session. A completion may be empty.
void PairedPlayback::seek(double seconds, std::function<void(bool finished)> completion)
{
    assertMainThread();
    if (inner_)
        return inner_->seek(seconds, std::move(completion));
    if (end_) {
        if (completion)
            completion(false);
        return;
    }
    // The new seek is stored before the old completion runs, so that callback may itself seek
    // again.
    if (auto previous = std::exchange(seekWanted_, std::make_pair(seconds, std::move(completion))))
        if (previous->second)
            previous->second(false);
}

// With a session, the end comes back through observeEnd and finish(). Without one it ends here at
// the start position, and begin() later discards the lookup's result; the lookup itself is not
// interrupted.
void PairedPlayback::stop()
{
    assertMainThread();
    if (inner_)
        return inner_->stop();
    End end;
    end.reason = End::Reason::stopped;
    end.position = position_;
    finish(end);
}

Subscription PairedPlayback::observe(std::function<void()> observer)
{
    assertMainThread();
    return observers_.add(std::move(observer));
}

Subscription PairedPlayback::observeEnd(std::function<void(const End&)> observer)
{
    assertMainThread();
    return endObservers_.add(std::move(observer));
}

}  // namespace telvane::airplay
