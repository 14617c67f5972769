// The session's environment on the real preparer, artwork, output context and power service.
// The media stack is given by the application (null here: players that never load).
#include "session/Session.h"

#include "artwork/Poster.h"
#include "artwork/Thumbnails.h"
#include "platform/IdleInhibitor.h"
#include "platform/OutputContext.h"

namespace telvane {

namespace {

Task<Preparer::Result> prepareInBackground(std::filesystem::path movie, bool forceTranscode,
    Preparer::UpdateHandler onUpdate)
{
    // Named first: g++ 12 destroys a lambda written inside a co_await expression twice.
    auto work = [movie, forceTranscode, onUpdate](std::stop_token stop) {
        return Preparer::prepare(movie, forceTranscode, onUpdate, stop);
    };
    co_return co_await background(std::move(work));
}

// One inhibitor for every window of the process: one worker thread and one bus connection.
std::shared_ptr<IdleInhibitor> systemPowerService()
{
    static std::shared_ptr<IdleInhibitor> shared = IdleInhibitor::overDBus();
    return shared;
}

}  // namespace

Session::Environment Session::standardEnvironment()
{
    Environment environment;
    environment.prepare = prepareInBackground;
    environment.outputContextClass = OutputContext::makeClass();
    environment.powerService = systemPowerService();
    environment.capturePoster = Poster::captureFromSource;
    environment.generateThumbnails = Thumbnails::generate;
    return environment;
}

}  // namespace telvane
