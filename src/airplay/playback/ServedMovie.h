// The movie served to one receiver: a media server of its own, listening on the local address
// that routes to the receiver (never on all), with the movie registered. Both sessions start
// theirs here.
//
//   auto served = ServedMovie::start(receiver.endpoint, movie, receiver.name);
//   if (!served.server) fail(served.error);  // else hand served.url to the receiver
#pragma once

#include "airplay/playback/MediaServer.h"
#include "airplay/wire/Socket.h"

#include <filesystem>
#include <memory>
#include <string>

namespace telvane::airplay {

struct ServedMovie {
    std::unique_ptr<MediaServer> server;  // none when it could not start
    std::string url;
    std::string error;  // for a person, when there is no server

    static ServedMovie start(const Endpoint& receiver, const std::filesystem::path& file, const std::string& name);
};

}  // namespace telvane::airplay
