// The update checker's state on the main thread: the network poll, the daily automatic check,
// user-initiated checks and the texts of their results.
#include "support/Updater.h"

#include "support/Diagnostics.h"
#include "support/Scheduler.h"
#include "support/VersionNumber.h"
#include "Version.h"

#include <chrono>

namespace telvane {

// Runs update checks from two sources, a repeating poll and the user's request, and turns each
// outcome into texts, log lines and stored state. Both sources go through begin(), which spawns
// runCheck(); that does the fetch on a worker thread and returns to the main thread for finish().
// The checking flag lets one check run at a time, and refresh() derives from it whether the user
// may ask. Queued callbacks and the running check hold only weak references, so none of them keeps
// the updater alive.
std::string Updater::Result::title() const
{
    if (std::holds_alternative<UpToDate>(outcome))
        return "You're up to date";
    if (const auto* available = std::get_if<Available>(&outcome))
        return "Telvane " + available->release.version + " is available";
    return "Telvane could not check for updates";
}

std::string Updater::Result::message() const
{
    if (const auto* current = std::get_if<UpToDate>(&outcome))
        return "Telvane " + current->version + " is the newest version.";
    if (const auto* available = std::get_if<Available>(&outcome))
        return "It was released on " + available->release.date + ". You have " + available->version + ".";
    return std::get<Failed>(outcome).reason;
}

// The pointer leads into this result's own outcome, so it is good only while the result lives
// unchanged; null unless a newer release was found.
const Updater::Release* Updater::Result::release() const
{
    const auto* available = std::get_if<Available>(&outcome);
    return available ? &available->release : nullptr;
}

bool Updater::isDevelopmentBuild() { return isDevelopmentBuild(TELVANE_VERSION, TELVANE_UPDATE_FEED); }

bool Updater::isDevelopmentBuild(std::string_view version, std::string_view feed)
{
    // A version we could not compare with the feed's counts as a development build too.
    return version.empty() || version == "0.0.0" || !VersionNumber::isValid(version) || feed.empty();
}

// Runs on a worker thread and works only from its arguments. Fetch and feed errors become a Failed
// outcome with their text; other exceptions pass through to the awaiting task.
Updater::Result Updater::check(
    const std::string& feed, const std::string& version, const Fetch::Limits& limits, std::stop_token stop)
{
    try {
        std::string body = Fetch::get(feed, limits, stop);
        Release release = UpdateFeed::parse(body);
        std::optional<int> order = VersionNumber::compare(release.version, version);
        // Only a strictly newer release counts. An equal or older one, or a pair that cannot be
        // compared, reports the running version as up to date.
        if (order && *order > 0)
            return {Available{version, std::move(release)}};
        return {UpToDate{version}};
    } catch (const Fetch::Error& error) {
        return {Failed{error.what()}};
    } catch (const UpdateFeed::Error& error) {
        return {Failed{error.what()}};
    }
}

// An updater is returned in every case, but the early returns leave the controller flag unset and
// start no poll. The later steps use the defaults store without testing it, relying on the check
// made here.
std::shared_ptr<Updater> Updater::make(Configuration configuration)
{
    assertMainThread();
    std::shared_ptr<Updater> updater(new Updater(std::move(configuration)));
    const Configuration& settings = updater->configuration_;
    if (isDevelopmentBuild(settings.version, settings.feed)) {
        logger().notice("updates: not checked in a development build");
        return updater;
    }
    if (!Fetch::isAllowedAddress(settings.feed)) {
        logger().error("updates: the feed address is not an https address: " + settings.feed);
        return updater;
    }
    if (!settings.defaults) {
        logger().error("updates: no defaults store to remember checks in");
        return updater;
    }
    updater->controller_ = true;
    logger().notice("updates: checking " + settings.feed + " for versions after " + settings.version);
    std::weak_ptr<Updater> weak = updater;
    // Starts the single chain of polls. Each poll schedules the next, so a second start would
    // double the polling.
    Scheduler::main().post([weak] {
        if (auto self = weak.lock())
            self->poll();
    });
    return updater;
}

Updater::Updater(Configuration configuration) : configuration_(std::move(configuration)) {}

// Cancelling only requests a stop. Should the check still complete, its weak reference no longer
// locks and finish() is not called.
Updater::~Updater() { checkTask_.cancel(); }

bool Updater::hasController() const
{
    assertMainThread();
    return controller_;
}

// Returns false, and drops done without calling it, when no check may start. After true, done is
// called from finish(), provided the updater still exists by then.
bool Updater::checkForUpdates(std::function<void(const Result&)> done)
{
    assertMainThread();
    if (!canCheckForUpdates)
        return false;
    begin(Kind::user, std::move(done));
    return true;
}

void Updater::poll()
{
    // Without a reachability callback the network is taken to be reachable.
    reachable_ = configuration_.networkReachable ? configuration_.networkReachable() : true;
    // begin() refreshes the flag itself, so both branches leave canCheckForUpdates matching the
    // new reachability.
    if (reachable_ && !checking_ && automaticCheckDue())
        begin(Kind::automatic, {});
    else
        refresh();
    std::weak_ptr<Updater> weak = weak_from_this();
    Scheduler::main().postAfter(pollInterval, [weak] {
        if (auto self = weak.lock())
            self->poll();
    });
}

// Must run after a change to any of these three inputs, since checkForUpdates() trusts the stored
// result.
void Updater::refresh() { canCheckForUpdates = controller_ && reachable_ && !checking_; }

double Updater::wallNow() const
{
    if (configuration_.wallClock)
        return configuration_.wallClock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool Updater::automaticCheckDue() const
{
    // The failure time is kept in memory on the scheduler's clock, while the last successful check
    // is stored in wall time so that it can be compared after a restart. A recent failure wins
    // over an overdue check.
    if (lastFailure_ && Scheduler::main().now() - *lastFailure_ < retryInterval)
        return false;
    // With last = 2000 and now = 1500 the difference is -500, short of any interval, yet last >
    // now makes the check due.
    double last = configuration_.defaults->doubleForKey(lastCheckKey);
    double now = wallNow();
    // A last check in the future means the clock was set back: do not wait for it.
    return last <= 0 || now - last >= automaticInterval || last > now;
}

// Callers first make sure that no check is running. The flag is set before the spawn, so further
// requests are refused while the task waits to start.
void Updater::begin(Kind kind, std::function<void(const Result&)> done)
{
    checking_ = true;
    refresh();
    checkTask_ = spawn(runCheck(weak_from_this(), kind, configuration_.feed, configuration_.version,
        configuration_.limits, std::move(done)));
}

// The parameters are taken by value because the coroutine's frame outlives the call that created
// it, and perhaps the updater too.
Task<void> Updater::runCheck(std::weak_ptr<Updater> weak, Kind kind, std::string feed, std::string version,
    Fetch::Limits limits, std::function<void(const Result&)> done)
{
    auto work = [feed, version, limits](std::stop_token stop) { return check(feed, version, limits, stop); };
    Result result = co_await background(work);
    // The updater may have gone during the fetch, so it is locked only now; the strong reference
    // then keeps it alive through finish(), whatever done releases.
    auto self = weak.lock();
    if (!self)
        co_return;
    self->finish(kind, result, done);
}

void Updater::finish(Kind kind, const Result& result, const std::function<void(const Result&)>& done)
{
    assertMainThread();
    const char* who = kind == Kind::automatic ? "automatic" : "user";
    checking_ = false;
    if (const auto* failed = std::get_if<Failed>(&result.outcome)) {
        logger().error(std::string("updates: ") + who + " check failed: " + failed->reason);
        // Only an automatic failure delays the next automatic check; a failed user check leaves
        // that timing alone.
        if (kind == Kind::automatic)
            lastFailure_ = Scheduler::main().now();
    } else {
        // Success of either kind clears the retry delay and restarts the automatic interval, so a
        // user's check also postpones the next automatic one.
        lastFailure_.reset();
        configuration_.defaults->setDouble(wallNow(), lastCheckKey);
        if (const Release* release = result.release()) {
            logger().notice(std::string("updates: ") + who + " check: " + release->version + " is available (this is " +
                configuration_.version + ")");
            // A user check reports through done instead, and a version already acknowledged is not
            // announced again.
            if (kind == Kind::automatic && configuration_.defaults->stringForKey(announcedKey) != release->version)
                announcedRelease = *release;
        } else {
            logger().notice(std::string("updates: ") + who + " check: " + configuration_.version + " is up to date");
        }
    }
    // Comes before done, so that the callback finds checking allowed again and may start another
    // check.
    refresh();
    if (done)
        done(result);
}

void Updater::acknowledgeAnnouncement()
{
    assertMainThread();
    const std::optional<Release>& release = announcedRelease.get();
    if (!release)
        return;
    // The version is stored before the announcement is cleared, because release may refer into
    // announcedRelease itself.
    configuration_.defaults->setObject(release->version, announcedKey);
    announcedRelease = std::nullopt;
}

}  // namespace telvane
