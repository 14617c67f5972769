// The session's standard environment: the real preparer on a worker thread, the application's
// defaults store and the predecessor's, the artwork makers, the output context and the power
// service. The media stack is given by the application (null here: players that never load).
#include "session/Session.h"

#include "artwork/Poster.h"
#include "artwork/Thumbnails.h"
#include "platform/OutputContext.h"
#include "platform/SqliteDefaults.h"
#include "session/LiveStart.h"
#include "session/StandardMedia.h"

namespace telvane {

namespace {

// The predecessor's store: $XDG_STATE_HOME/Lumatra/defaults.sqlite3.
constexpr std::string_view predecessorDomain = "Lumatra";

Task<Preparer::Result> prepareInBackground(Preparer::Environment environment, std::filesystem::path movie,
    bool forceTranscode, Preparer::UpdateHandler onUpdate)
{
    // Named first: g++ 12 destroys a lambda written inside a co_await expression twice.
    auto work = [environment, movie, forceTranscode, onUpdate](std::stop_token stop) {
        return Preparer::prepare(movie, forceTranscode, onUpdate, stop, environment);
    };
    co_return co_await background(work);
}

Task<Session::Streamed> streamInBackground(Preparer::Environment environment, std::filesystem::path movie,
    bool forceTranscode, bool start, double at, bool appleTV)
{
    auto work = [environment, movie, forceTranscode, start, at, appleTV](std::stop_token stop) {
        return LiveStart::start(environment, movie, forceTranscode, start, at, appleTV, stop);
    };
    co_return co_await background(work);
}

Task<std::string> joinInBackground(std::shared_ptr<airplay::LiveStream> stream, std::filesystem::path prepared,
    std::string fingerprint, std::shared_ptr<const StreamablePlan> plan)
{
    auto work = [stream, prepared, fingerprint, plan](std::stop_token stop) {
        return LiveStart::join(stream, prepared, fingerprint, plan, stop);
    };
    co_return co_await background(work);
}

// A poster capture with the tools found here; the movie's probe is the one its preparation kept.
Task<bool> capturePosterWith(ToolPaths tools, std::filesystem::path source, std::optional<double> at)
{
    return Poster::captureFromSource(std::move(tools), std::move(source), at);
}

}  // namespace

Session::Environment Session::standardEnvironment()
{
    Preparer::Environment preparer = Preparer::standardEnvironment();
    // The posters and the strip of the movie take its duration and transfer from here.
    preparer.probed = [](const std::filesystem::path& movie, const MediaInfo& info) {
        Poster::remember(movie, Poster::probeOf(info));
    };
    ToolPaths tools = preparer.tools;
    // The process's store is never destroyed: the pointer shares no ownership.
    std::shared_ptr<Defaults> defaults(std::shared_ptr<Defaults>(), &SqliteDefaults::standard());
    Environment environment;
    // bind_front, not a capture: what a coroutine uses must be its parameters.
    environment.stream = std::bind_front(streamInBackground, preparer);
    environment.join = joinInBackground;
    environment.prepare = std::bind_front(prepareInBackground, std::move(preparer));
    environment.defaults = std::move(defaults);
    environment.predecessorDefaults = [] { return SqliteDefaults::domain(predecessorDomain); };
    environment.tools = tools;
    environment.outputContextClass = OutputContext::makeClass();
    environment.powerService = standardPowerService();
    environment.capturePoster = std::bind_front(capturePosterWith, tools);
    environment.generateThumbnails = std::bind_front(Thumbnails::generate, tools);
    return environment;
}

}  // namespace telvane
