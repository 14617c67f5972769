// The AirPlay 1 video session's main-thread face: state, interpolated time, commands, ends.
#include "airplay/playback/VideoSessionCore.h"
#include "support/Threads.h"

#include <algorithm>
#include <thread>

namespace telvane::airplay {

using namespace detail;

// Keeps the main thread's picture of a session and passes wishes to the worker through the shared
// Core. start() fills the Core before the worker thread exists; afterwards commands and the stop
// flag go in under core_->lock, with wake notified. Answers come back as posted calls to apply(),
// askPassword() and finish(). Between reports the time is extrapolated from position_ and
// reportedAt_, and numbered commands let apply() tell a stale report from a current one. finish()
// sets end_ once, after which play, pause, seek, stop and reports no longer change the state.
std::shared_ptr<VideoSession> VideoSession::start(Receiver receiver, const std::filesystem::path& file,
    double position, Options options)
{
    assertMainThread();
    std::shared_ptr<VideoSession> session(new VideoSession(receiver));
    session->prompt_ = std::move(options.prompt);
    session->onRefused_ = std::move(options.onRefused);
    session->position_ = position;
    session->reportedAt_ = Scheduler::main().now();
    auto core = std::make_shared<Core>();
    core->receiver = std::move(receiver);
    core->file = file;
    core->startPosition = std::max(0.0, position);
    core->timing = options.timing;
    core->clock = options.clock ? std::move(options.clock) : SessionClock::steady();
    core->store = std::move(options.store);
    core->verify = std::move(options.verify);
    core->mailbox = Scheduler::main().mailbox();
    core->owner = session;
    session->core_ = core;
    // The worker holds the core: it finishes (the /stop included) after the session is gone.
    startPeerThread([core] { core->run(); });
    return session;
}

void VideoSession::endServing()
{
    std::lock_guard guard(workersLock);
    lingerEnded = true;
    lingerWake.notify_all();
}

bool VideoSession::waitForWorkers(double seconds) { return waitForPeerThreads(seconds); }

VideoSession::VideoSession(Receiver receiver) : receiver_(std::move(receiver)) {}

VideoSession::~VideoSession()
{
    // A session dropped while it plays still stops the receiver.
    std::lock_guard guard(core_->lock);
    core_->stopRequested = true;
    core_->wake.notify_all();
}

ExternalPlayback::State VideoSession::state() const { return state_; }

double VideoSession::currentTime() const
{
    if (state_ != State::playing)
        return position_;
    // With position 100 reported at 50, a call at 52.5 gives 102.5. A known duration caps the
    // result, so it does not run past the end between reports.
    double time = position_ + (Scheduler::main().now() - reportedAt_);
    return duration_ > 0 ? std::min(time, duration_) : time;
}

double VideoSession::duration() const { return duration_; }

void VideoSession::sendCommand(int kind, double value)
{
    // Zero means no seek, as seeksSent_ is raised before the first scrub is sent; apply() relies
    // on that to skip the lookup.
    std::uint64_t seek = kind == Core::scrub ? seeksSent_ : 0;
    std::lock_guard guard(core_->lock);
    core_->commands.push_back({kind, value, ++commandsSent_, seek});
    core_->wake.notify_all();
}

void VideoSession::play()
{
    assertMainThread();
    if (end_ || stopping_)
        return;
    sendCommand(Core::rate, 1);
    if (state_ == State::paused) {
        reportedAt_ = Scheduler::main().now();
        state_ = State::playing;
        observers_.notify();
    }
}

void VideoSession::pause()
{
    assertMainThread();
    if (end_ || stopping_)
        return;
    sendCommand(Core::rate, 0);
    if (state_ == State::playing) {
        // Taken while state_ is still playing: once paused, currentTime() returns the old
        // position_, and the time since the last report would be lost.
        position_ = currentTime();
        state_ = State::paused;
        observers_.notify();
    }
}

void VideoSession::seek(double seconds, std::function<void(bool)> completion)
{
    assertMainThread();
    if (end_ || stopping_) {
        if (completion)
            completion(false);
        return;
    }
    double target = std::max(0.0, seconds);
    // Stays a second short of the end: in a 600 s movie a seek to 700 goes to 599. An unknown
    // duration (0) leaves the target uncapped.
    if (duration_ > 1)
        target = std::min(target, duration_ - 1);
    // The map is emptied before the callbacks run, so one that starts another seek cannot alter
    // the map being walked.
    for (auto& [id, earlier] : std::exchange(seekCompletions_, {}))
        if (earlier)
            earlier(false);
    ++seeksSent_;
    if (completion)
        seekCompletions_[seeksSent_] = std::move(completion);
    sendCommand(Core::scrub, target);
    position_ = target;
    reportedAt_ = Scheduler::main().now();
    observers_.notify();
}

void VideoSession::stop()
{
    assertMainThread();
    if (end_ || stopping_)
        return;
    stopping_ = true;
    std::lock_guard guard(core_->lock);
    // The session does not end here: the worker sends /stop and then posts finish().
    core_->stopRequested = true;
    core_->wake.notify_all();
}

Subscription VideoSession::observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }

Subscription VideoSession::observeEnd(std::function<void(const End&)> observer)
{
    return endObservers_.add(std::move(observer));
}

void VideoSession::apply(const Report& report)
{
    if (end_)
        return;
    bool changed = duration_ != report.duration;
    duration_ = report.duration;
    // After commands 1 to 3 went out, a report with commandsDone 2 still supplies the duration,
    // but its position is not taken over; that waits for a report that includes 3.
    if (report.commandsDone >= commandsSent_) {
        // Polls answered before our last command would undo what it did.
        changed = changed || state_ != report.state || position_ != report.position;
        state_ = report.state;
        position_ = report.position;
        reportedAt_ = Scheduler::main().now();
        if (report.seekDone) {
            auto found = seekCompletions_.find(report.seekDone);
            if (found != seekCompletions_.end()) {
                auto completion = std::move(found->second);
                seekCompletions_.erase(found);
                if (completion)
                    completion(true);
            }
        }
    } else if (state_ == State::starting) {
        state_ = report.state;
        changed = true;
    }
    if (changed)
        observers_.notify();
}

void VideoSession::finish(End end)
{
    if (end_)
        return;
    end_ = end;
    state_ = State::ended;
    position_ = end.position;
    for (auto& [id, completion] : std::exchange(seekCompletions_, {}))
        if (completion)
            completion(false);
    observers_.notify();
    endObservers_.notify(end);
}

void VideoSession::askPassword(bool refused)
{
    // Holds the Core weakly, so a prompt left open does not keep it alive; an answer that comes
    // after the Core is gone is dropped.
    auto answer = [weak = std::weak_ptr<Core>(core_)](std::optional<std::string> password) {
        if (auto core = weak.lock()) {
            std::lock_guard guard(core->lock);
            core->passwordAnswer = std::move(password);
            core->wake.notify_all();
        }
    };
    if (!prompt_) {
        // Without a prompt the worker still needs an answer, since passwordFor() blocks until one
        // or a stop arrives.
        answer(std::nullopt);
        return;
    }
    prompt_->ask({receiver_.name, receiver_.id, refused}, std::move(answer));
}

}  // namespace telvane::airplay
