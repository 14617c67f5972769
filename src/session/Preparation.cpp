// The session's preparation seam, connected to the real preparer.
#include "session/Session.h"

namespace telvane {

namespace {

Task<Preparer::Result> prepareInBackground(std::filesystem::path movie, bool forceTranscode,
    Preparer::UpdateHandler onUpdate)
{
    // Named first: g++ 12 destroys a lambda written inside a co_await expression twice.
    auto work = [movie, forceTranscode, onUpdate](std::stop_token stop) {
        return Preparer::prepare(movie, forceTranscode, onUpdate, stop);
    };
    co_return co_await background(work);
}

}  // namespace

Session::Environment Session::standardEnvironment() { return {prepareInBackground}; }

}  // namespace telvane
