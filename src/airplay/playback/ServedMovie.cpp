// Starting the media server for one receiver.
#include "airplay/playback/ServedMovie.h"

#include "airplay/playback/LiveStream.h"
#include "airplay/playback/LiveStreams.h"

namespace telvane::airplay {

// Serves the movie in steps that each need the one before: a local address, a server on it, then a
// url for the live stream or, without one, for the file itself.
ServedMovie ServedMovie::start(const Endpoint& receiver, const std::filesystem::path& file, const std::string& name)
{
    ServedMovie served;
    std::string error;
    auto local = localAddressFor(receiver);
    if (local)
        served.server = MediaServer::start(*local, error);
    if (served.server) {
        if (auto stream = LiveStreams::find(file)) {
            served.url = served.server->registerStream(stream, error);
            served.streamDuration = stream->options().grid.duration;
        } else {
            served.url = served.server->registerFile(file, error);
        }
        served.server->preferClient(receiver.host);  // the receiver's connections come first
    }
    // An empty url covers each failure, from no route to a failed registration; the server is then
    // dropped so that callers can test server alone.
    if (served.url.empty()) {
        served.server.reset();
        served.error = "Telvane could not serve the movie to " + name + ": "
            + (local ? error : "no route to " + receiver.text());
    }
    return served;
}

}  // namespace telvane::airplay
