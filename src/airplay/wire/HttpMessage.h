// HTTP/1.1 and RTSP/1.0 messages over a Stream: one request at a time on a connection, a
// tolerant reader (bare-LF lines, any header case, Content-Length bodies only).
//
//   MessageChannel channel(stream);
//   Message answer = channel.exchange({"POST", "/pair-verify", "HTTP/1.1", {{"Content-Type", "..."}}, body}, 10);
//   Message event = channel.receive(60);   // the receiver's request on the event channel
//
// One thread at a time per channel.
#pragma once

#include "airplay/wire/Stream.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telvane::pairing {

struct Message {
    // A request has method, target and protocol; a response has protocol, status and reason.
    std::string method;
    std::string target;
    std::string protocol = "HTTP/1.1";
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
    int status = 0;
    std::string reason;

    // Case-insensitive header lookup.
    std::optional<std::string> header(std::string_view name) const;
    Message& with(std::string name, std::string value)
    {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    // The wire form, with Content-Length added.
    Bytes serializeRequest() const;
    Bytes serializeResponse() const;
};

// A message that broke the rules (bad start line, headers over 16 KiB, body over 1 MiB, chunked).
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MessageChannel {
public:
    explicit MessageChannel(Stream& stream) : stream_(&stream) {}
    // Switches to another stream (the same connection after encryption starts); bytes already
    // buffered are kept, so call this only between messages.
    void setStream(Stream& stream) { stream_ = &stream; }

    // Writes a request and reads its response. Throws IoError or ProtocolError.
    Message exchange(const Message& request, double timeout);
    void send(const Bytes& wire) { stream_->write(wire); }
    // Reads the next message (a request or a response); throws IoError(closed) at the end of the stream.
    Message receive(double timeout);

private:
    std::string readLine(double timeout, size_t& budget);
    void fill(double timeout);
    Stream* stream_;
    Bytes buffer_;
    size_t at_ = 0;
};

}  // namespace telvane::pairing
