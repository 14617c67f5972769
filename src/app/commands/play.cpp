// `telvane play FILE --to DEVICE [--password-file F] [--pin-file F] [--json]`: prepares the
// movie in a Session like a window does, routes the Session to the receiver and lets its own
// route poll hand the movie over; then reports the state and takes play, pause, seek and stop.
#include "app/Commands.h"
#include "app/Headless.h"
#include "app/commands/CommandOutput.h"
#include "app/commands/PlayControls.h"
#include "app/commands/ProgressDisplay.h"
#include "platform/Player.h"
#include "airplay/discovery/Discovery.h"
#include "routing/RouteMenu.h"
#include "airplay/playback/VideoSession.h"
#include "routing/AirPlay.h"
#include "session/Session.h"
#include "session/StandardMedia.h"
#include "support/Diagnostics.h"
#include "support/Text.h"

#include <cmath>
#include <coroutine>
#include <cstdio>
#include <unistd.h>

namespace telvane::app {

namespace {

using airplay::DiscoveredReceiver;
using Reason = ExternalPlayback::End::Reason;

constexpr double lookInterval = 0.1;
constexpr double reportInterval = 1.0;
constexpr double browseSeconds = 3;
constexpr double serverInfoSeconds = 10;
constexpr double stopLimit = 10;
constexpr double lookUpInterval = 0.01;
constexpr double lookUpLimit = 2;

struct PlayRequest {
    std::filesystem::path movie;
    std::string device;
    std::optional<std::filesystem::path> passwordFile;
    std::optional<std::filesystem::path> pinFile;
    bool json = false;
};

// HOST:PORT (or [v6]:PORT) rather than a name.
bool looksLikeEndpoint(const std::string& text)
{
    // True when the last colon is followed by digits alone: "[::1]:7000" passes, "Living Room" and
    // "tv:" do not. The range of the port is not checked here. findDevice and playTask must use
    // the same test, because playTask starts no discovery for an endpoint.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size())
        return false;
    for (size_t i = colon + 1; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// How the receiver's sessions ended, as the devices report them.
struct Watch {
    // Describes the latest playback only: it is emptied whenever a new one starts.
    std::optional<ExternalPlayback::End> lastEnd;
    // Kept as long as the Watch, one for each playback that started.
    std::vector<Subscription> subscriptions;
};

// The first match wins, so the order is the rule. A movie in preparation is "preparing" whatever
// the route says, and a stalled one is "stalled" even while isPlaying is true. Without a device
// name the state is "local", and stalling is not looked at.
std::string stateOf(const Session& session, bool ended)
{
    if (session.preparation())
        return "preparing";
    if (ended)
        return "ended";
    if (session.handingOverTo.get())
        return "handover";
    if (!session.airplay->deviceName.get())
        return "local";
    if (session.isStalled())
        return "stalled";
    return session.isPlaying.get() ? "playing" : "paused";
}


// Status on standard output: JSON lines, or one line redrawn on a terminal.
class StatusLine {
public:
    explicit StatusLine(bool json) : json_(json) {}

    void show(const std::string& state, double position, double duration, const std::string& device, double now)
    {
        // Whatever a receiver reports, the line shows a time within the movie.
        duration = shownSeconds(duration);
        position = shownSeconds(position, duration);
        bool changed = state != state_ || device != device_ || shownSeconds(duration) != duration_;
        // A seek is a change too: the position moved other than by playing.
        double expected = position_ + (state_ == "playing" ? now - shownAt_ : 0);
        changed = changed || std::abs(position - expected) > 2;
        if (!changed && now - shownAt_ < reportInterval && (json_ || shownSeconds(position) == position_))
            return;
        state_ = state;
        device_ = device;
        duration_ = shownSeconds(duration);
        position_ = shownSeconds(position);
        shownAt_ = now;
        if (json_) {
            nlohmann::ordered_json line{{"state", state}, {"position", position_}, {"duration", duration_},
                {"device", device}};
            printText(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
            return;
        }
        printText("\r" + state + "  " + clockText(position) + " / " + clockText(duration) + "  " + Text::printable(device) +
            "\x1b[K");
        drawn_ = true;
    }
    // JSON readers see the preparing state; on a terminal the progress bar shows it.
    bool showsDuringPreparation() const { return json_; }
    void finish()
    {
        if (drawn_)
            printText("\n");
        drawn_ = false;
    }

private:
    bool json_;
    bool drawn_ = false;
    std::string state_;
    std::string device_;
    // No real duration is -1, so the first call to show counts as a change and prints.
    double duration_ = -1;
    double position_ = 0;
    double shownAt_ = -1e9;
};

// Waits on the main loop whether or not the task was cancelled: the clean-up after a signal
// still has to wait for the receiver and the session's own tasks.
struct Nap {
    double seconds;
    // Suspends even for zero seconds, so the main loop gets a turn each time.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        // The handle does not own the coroutine, so the coroutine must still exist when the timer
        // fires.
        Scheduler::main().postAfter(seconds, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

// Finds DEVICE: a name among the receivers the network announces (any case), or a receiver at
// HOST:PORT classified from its /server-info. Absent, with `error` set, when there is none.
Task<std::optional<DiscoveredReceiver>> findDevice(std::string text, std::shared_ptr<airplay::Discovery> discovery,
    std::shared_ptr<std::string> error, std::optional<std::filesystem::path> passwordFile)
{
    if (looksLikeEndpoint(text)) {
        auto probe = [text, error, passwordFile]() -> std::optional<DiscoveredReceiver> {
            auto endpoint = airplay::parseEndpoint(text);
            if (!endpoint) {
                *error = "cannot find the host of " + text;
                return std::nullopt;
            }
            // A receiver may ask for its password already on /server-info.
            std::function<std::optional<std::string>(bool)> passwords;
            if (passwordFile)
                passwords = [file = *passwordFile](bool refused) {
                    return refused ? std::nullopt : airplay::FilePasswordPrompt::read(file);
                };
            std::string why;
            auto found = airplay::probeReceiver(*endpoint, serverInfoSeconds, why, passwords);
            if (!found && why.find("AirPlay password") != std::string::npos)
                *error = why;
            else if (!found)
                *error = "no AirPlay receiver answers at " + text + (why.empty() ? "" : ": " + why);
            return found;
        };
        co_return co_await background(probe);
    }
    for (double waited = 0; waited < browseSeconds; waited += lookInterval) {
        if (auto found = airplay::findReceiver(discovery->receivers(), text))
            co_return found;
        co_await sleepFor(lookInterval);
    }
    if (auto found = airplay::findReceiver(discovery->receivers(), text))
        co_return found;
    *error = "no AirPlay receiver named \"" + text + "\" was found on the network" +
        (discovery->daemonRunning() ? "" : " (no Avahi daemon is running)") + "; DEVICE is its name or HOST:PORT";
    co_return std::nullopt;
}

// Stops the receiver and keeps the position for the next play; cancels what the session still
// prepares or captures. Answers the tasks to wait for before the loop may end.
std::vector<TaskHandle> finishPlaying(Session& session)
{
    std::vector<TaskHandle> running;
    using Held = const std::optional<TaskHandle>*;
    for (Held task : {Held(&session.preparationTask()), Held(&session.posterTask), Held(&session.thumbnailTask)})
        if (*task && !(*task)->isDone())
            running.push_back(**task);
    if (session.preparation())
        session.cancel();
    // Keeps the position, ends a handover under way and tells the receiver to stop.
    session.close();
    for (const auto& task : running)
        task.cancel();
    airplay::VideoSession::endServing();
    if (!airplay::VideoSession::waitForWorkers(stopLimit))
        std::fprintf(stderr, "telvane: the receiver did not confirm the stop within %g s\n", stopLimit);
    return running;
}

// Acts on one control; false for stop.
bool control(Session& session, const PlayControls::Command& command)
{
    using Kind = PlayControls::Command::Kind;
    switch (command.kind) {
    case Kind::stop:
        return false;
    case Kind::toggle:
        session.playAction();
        break;
    case Kind::play:
        if (session.isStalled() || (session.canControlPlayback() && !session.isPlaying.get()))
            session.playAction();
        break;
    case Kind::pause:
        if (session.canControlPlayback() && session.isPlaying.get())
            session.togglePlayPause();
        break;
    case Kind::seek:
    case Kind::skip: {
        double target = command.kind == Kind::seek ? command.seconds : session.currentTime.get() + command.seconds;
        if (!session.canControlPlayback())
            std::fprintf(stderr, "telvane: seeking waits until the movie plays on the TV\n");
        else
            session.seek(target);
        break;
    }
    case Kind::tooLong:
        std::fprintf(stderr, "telvane: a line of %.0f bytes on standard input was ignored (commands are short)\n",
            command.seconds);
        break;
    case Kind::unknown:
        std::fprintf(stderr, "telvane: unknown command \"%s\" (play, pause, seek SECONDS, stop)\n",
            Text::printable(command.text).c_str());
        break;
    }
    return true;
}

Task<int> playTask(PlayRequest request)
{
    std::shared_ptr<airplay::Discovery> discovery;
    if (!looksLikeEndpoint(request.device))
        discovery = airplay::Discovery::start();
    auto error = std::make_shared<std::string>();
    Task<std::optional<DiscoveredReceiver>> finding = findDevice(request.device, discovery, error, request.passwordFile);
    std::optional<DiscoveredReceiver> receiver = co_await std::move(finding);
    if (!receiver) {
        std::fprintf(stderr, "telvane: %s\n", Text::printable(*error).c_str());
        co_return exitFailure;
    }
    if (!receiver->takesVideo || receiver->unavailableReason) {
        std::fprintf(stderr, "telvane: %s cannot play this movie: %s\n", Text::printable(receiver->name).c_str(),
            Text::printable(receiver->unavailableReason.value_or("it takes no video")).c_str());
        co_return exitFailure;
    }

    Session::Environment environment = Session::standardEnvironment();
    environment.media = standardMedia();
    std::shared_ptr<Session> session = Session::create(std::move(environment));
    auto context = std::dynamic_pointer_cast<OutputContext>(session->airplay->context);
    if (!context) {
        std::fprintf(stderr, "telvane: this build has no AirPlay output\n");
        co_return exitFailure;
    }

    auto watch = std::make_shared<Watch>();
    airplay::AirPlayDevice::Environment devices;
    if (request.passwordFile)
        devices.prompt = std::make_shared<airplay::FilePasswordPrompt>(*request.passwordFile);
    devices.store = airplay::keyringPasswordStore();
    devices.pairingPrompt = pairing::terminalPairingPrompt(request.pinFile);
    devices.onPlayback = [weak = std::weak_ptr<Watch>(watch)](const std::shared_ptr<ExternalPlayback>& started) {
        auto held = weak.lock();
        if (!held)
            return;
        held->lastEnd.reset();
        held->subscriptions.push_back(started->observeEnd([weak](const ExternalPlayback::End& end) {
            if (auto watching = weak.lock())
                watching->lastEnd = end;
        }));
    };
    airplay::RouteMenu menu(discovery, context, devices);
    menu.addManual(*receiver);
    // The menu routes the receiver once its stored pairing is known, and pairs only without one.
    bool chosen = false;
    for (size_t i = 0; i < menu.entries().size() && !chosen; ++i) {
        const auto& entry = menu.entries()[i];
        if (entry.device && entry.device->id() == receiver->id)
            chosen = menu.choose(i);
    }
    bool everRouted = false;
    if (!chosen) {
        std::fprintf(stderr, "telvane: %s cannot be chosen\n", Text::printable(receiver->name).c_str());
        co_return exitFailure;
    }

    // The receiver is routed as soon as its stored pairing has been looked up, a moment from
    // now: the movie is opened after that, so it starts on the TV rather than here first. A
    // pairing that asks for a PIN is not waited for: the movie prepares meanwhile.
    auto lookingUp = [&menu, id = receiver->id] {
        for (const auto& entry : menu.entries())
            if (entry.device && entry.device->id() == id)
                return entry.lookingUp;
        return false;
    };
    for (double waited = 0; waited < lookUpLimit && lookingUp(); waited += lookUpInterval)
        co_await Nap{lookUpInterval};

    session->open(request.movie, false);
    ProgressDisplay progress;
    StatusLine status(request.json || ::isatty(STDOUT_FILENO) != 1);
    std::unique_ptr<PlayControls> controls;
    int code = exitOk;
    std::stop_token cancelled = co_await currentStopToken();
    {
        for (;;) {
            if (cancelled.stop_requested()) {
                code = exitCancelled;
                break;
            }
            if (const auto* failed = session->failure()) {
                progress.finish();
                std::fprintf(stderr, "telvane: %s\n", Text::printable(failed->message).c_str());
                code = exitFailure;
                break;
            }
            if (const auto* preparing = session->preparation())
                progress.show({preparing->progress, preparing->stage, preparing->eta});
            else
                progress.finish();
            bool routed = context->device() != nullptr;
            everRouted = everRouted || routed;
            if (!everRouted && !menu.choosing()) {
                std::fprintf(stderr, "telvane: no pairing with %s, so it cannot play\n",
                    Text::printable(receiver->name).c_str());
                code = exitFailure;
                break;
            }
            // Read only once routed: a pairing may still ask for its PIN on the terminal.
            if (routed && !controls)
                controls = PlayControls::start(Scheduler::main().mailbox());
            const auto& end = watch->lastEnd;
            bool ended = !session->handingOverTo.get() &&
                (session->playedToEnd.get() || (end && end->reason == Reason::finished));
            if (end && end->reason == Reason::error && !session->canControlPlayback()) {
                status.finish();
                std::string reason = end->message.empty() ? receiver->name + " refused the movie." : end->message;
                std::fprintf(stderr, "telvane: %s\n", Text::printable(reason).c_str());
                code = exitFailure;
                break;
            }
            std::string state = stateOf(*session, ended);
            if (!session->preparation() || status.showsDuringPreparation())
                status.show(state, session->currentTime.get(), session->duration.get(),
                    session->airplay->deviceName.get().value_or(receiver->name), Scheduler::main().now());
            if (ended)
                break;
            bool going = true;
            if (controls)
                for (const auto& command : controls->take())
                    going = going && control(*session, command);
            if (!going)
                break;
            co_await Nap{lookInterval};
        }
    }
    progress.finish();
    status.finish();
    controls.reset();
    std::vector<TaskHandle> running = finishPlaying(*session);
    // Their ends are posted to this loop: it must still run when they come.
    for (double waited = 0; waited < stopLimit; waited += lookInterval) {
        bool done = true;
        for (const auto& task : running)
            done = done && task.isDone();
        if (done)
            break;
        co_await Nap{lookInterval};
    }
    if (code == exitCancelled)
        std::fprintf(stderr, "Cancelled.\n");
    co_return code;
}

}  // namespace

int runPlayCommand(const Invocation& invocation)
{
    // The movie is checked first, so a bad file gives exitFailure even when --to is missing, which
    // alone gives exitUsage.
    std::optional<std::filesystem::path> movie = movieArgument(invocation.arguments.at(0));
    if (!movie)
        return exitFailure;
    PlayRequest request;
    request.movie = *movie;
    auto device = invocation.value("--to");
    if (!device || device->empty()) {
        std::fprintf(stderr, "telvane: play needs --to DEVICE (a receiver's name or HOST:PORT)\n");
        return exitUsage;
    }
    request.device = *device;
    if (auto file = invocation.value("--password-file"))
        request.passwordFile = *file;
    if (auto file = invocation.value("--pin-file"))
        request.pinFile = *file;
    request.json = invocation.has("--json");
    // The request is copied into the lambda and again into the task, so neither refers to this
    // function's locals.
    return runHeadless([request] { return playTask(request); });
}

}  // namespace telvane::app
