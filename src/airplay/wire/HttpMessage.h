// HTTP/1.1 and RTSP/1.0 messages as AirPlay receivers, their media players and HomeKit peers
// speak them: one message type, one tolerant reader (bare-LF lines, any header case, bodies by
// Content-Length, chunked or up to the end of the connection, one deadline for the whole
// message) and one writer; and HTTP Digest answers.
//
//   HttpMessage request;  request.method = "GET";  request.target = "/server-info";
//   stream.sendAll(request.with("Host", endpoint.text()).wire(), deadline);
//   HttpReader reader;                      // per connection; keeps bytes that arrived early
//   auto answer = reader.read(stream, HttpReader::Kind::response, deadline);
//
// Plain values and per-connection objects; no shared state.
#pragma once

#include "airplay/wire/Socket.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvane::airplay {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpMessage {
    // A request: method and target; a response: status and reason. Both: protocol.
    std::string method;
    std::string target;
    std::string protocol = "HTTP/1.1";
    int status = 0;
    std::string reason;
    HttpHeaders headers;  // as they came; names compare without case
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
    HttpMessage& with(std::string name, std::string value)
    {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    // The target without its query ("/rate" of "/rate?value=1.000000").
    std::string path() const;
    // The wire form of a request (a method is set) or a response: the headers as given but for
    // Content-Length and Transfer-Encoding, then Content-Length from the body, then the body.
    std::string wire() const;
};

struct HttpLimits {
    std::size_t headerBytes = 16 * 1024;  // the head; the trailers of a chunked body too
    std::size_t bodyBytes = 1024 * 1024;  // the body, decoded
    std::size_t chunkLineBytes = 1024;    // one chunk-size line
};

enum class ReadFailure { closed, timeout, error, malformed, tooLarge };
const char* describe(ReadFailure failure);

// Reads one message from a connection, keeping any bytes after it for the next read.
class HttpReader {
public:
    enum class Kind { request, response };
    struct Result {
        std::optional<HttpMessage> message;
        ReadFailure failure = ReadFailure::closed;
        std::string detail;  // what was wrong, for malformed and tooLarge
    };
    // The whole message (head and body) must arrive before `deadline`. `headOnly`: a response to
    // HEAD, whose Content-Length carries no body.
    Result read(ByteStream& stream, Kind kind, Deadline deadline, const HttpLimits& limits = {}, bool headOnly = false);
    bool hasBufferedBytes() const { return !buffer_.empty(); }

private:
    std::optional<ReadFailure> more(ByteStream& stream, Deadline deadline);
    Result readChunked(ByteStream& stream, Deadline deadline, const HttpLimits& limits, std::size_t at,
        HttpMessage& message);
    std::string buffer_;
};

// Parses a message head (lines up to the empty one, without it). False when malformed.
bool parseHead(std::string_view head, HttpReader::Kind kind, HttpMessage& message);

// The parameters of a `WWW-Authenticate: Digest a="b", c=d` header, names in lower case.
std::map<std::string, std::string> parseAuthParameters(std::string_view header);
// The `Authorization` value for HTTP Digest without qop (RFC 2617), over the path without query.
std::string digestAuthorization(std::string_view user, std::string_view password, std::string_view realm,
    std::string_view nonce, std::string_view method, std::string_view uriPath);

}  // namespace telvane::airplay
