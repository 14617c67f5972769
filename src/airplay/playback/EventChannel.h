// The event connection (/reverse): the receiver sends "POST /event" requests on it, which this
// channel answers and hands on as video states ("loading", "playing", "paused", "stopped").
//
//   auto events = EventChannel::open(endpoint, sessionID, 10, [](std::string state) { ... });
//
// The callback runs on the channel's own reading thread. The destructor closes the connection
// and joins that thread.
#pragma once

#include "airplay/wire/HttpMessage.h"
#include "airplay/wire/Socket.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace telvane::airplay {

class EventChannel {
public:
    using Handler = std::function<void(const std::string& state)>;
    // Null (with `error` set) when the receiver did not upgrade the connection.
    static std::unique_ptr<EventChannel> open(const Endpoint& endpoint, const std::string& sessionID, double seconds,
        Handler handler, std::string& error);
    ~EventChannel();
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;

private:
    EventChannel(std::unique_ptr<Socket> socket, HttpReader reader, Handler handler);
    void readLoop();

    std::unique_ptr<Socket> socket_;
    HttpReader reader_;
    Handler handler_;
    std::thread thread_;
};

}  // namespace telvane::airplay
