// The session's standard environment: the real preparer on a worker thread, the application's
// defaults store and the predecessor's.
#include "session/Session.h"

#include "artwork/Poster.h"
#include "platform/SqliteDefaults.h"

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
    // bind_front, not a capture: the environment must be a parameter of the coroutine.
    return {std::bind_front(prepareInBackground, std::move(preparer)), std::move(defaults),
        [] { return SqliteDefaults::domain(predecessorDomain); }, std::move(tools)};
}

}  // namespace telvane
