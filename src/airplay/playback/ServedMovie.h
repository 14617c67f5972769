// The movie served to one receiver: a media server of its own, listening on the local address
// that routes to the receiver (never on all), with the movie registered: its live stream when
// the file is one this process streams while encoding it (LiveStreams), else the file. Both
// sessions start theirs here.
//
//   auto served = ServedMovie::start(receiver.endpoint, movie, receiver.name);
//   if (!served.server) fail(served.error);  // else hand served.url to the receiver
#pragma once

#include "airplay/playback/MediaServer.h"
#include "airplay/wire/Socket.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace telvane::airplay {

struct ServedMovie {
    std::unique_ptr<MediaServer> server;  // none when it could not start
    std::string url;
    std::string error;  // for a person, when there is no server
    // The playlist's length in seconds when a live stream is served; a file's comes from its index.
    std::optional<double> streamDuration;

    static ServedMovie start(const Endpoint& receiver, const std::filesystem::path& file, const std::string& name);
};

}  // namespace telvane::airplay
