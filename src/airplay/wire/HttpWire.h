// The HTTP/1.1 wire form as AirPlay receivers and their media players speak it: tolerant
// reading of requests and responses (bare-LF lines, any header case), and Digest answers.
//
//   HttpReader reader;               // per connection; keeps bytes that arrived early
//   auto message = reader.read(socket, deadline, limits);
//
// Plain functions and per-connection objects; no shared state.
#pragma once

#include "airplay/wire/Socket.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvane::airplay {

// Header names are compared in lower case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpMessage {
    // A request: method and target; a response: status and reason.
    std::string method;
    std::string target;
    int status = 0;
    std::string reason;
    HttpHeaders headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
    // The target without its query ("/rate" of "/rate?value=1.000000").
    std::string path() const;
};

struct HttpLimits {
    std::size_t headerBytes = 16 * 1024;
    std::size_t bodyBytes = 1024 * 1024;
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
    };
    // `headOnly`: a response to HEAD, whose Content-Length carries no body.
    Result read(Socket& socket, Kind kind, Deadline deadline, const HttpLimits& limits = {}, bool headOnly = false);
    bool hasBufferedBytes() const { return !buffer_.empty(); }

private:
    std::string buffer_;
};

// Parses a message head (lines up to the empty one, without it). False when malformed.
bool parseHead(std::string_view head, HttpReader::Kind kind, HttpMessage& message);

// Writes a request or response head; Content-Length is added from `bodySize`.
std::string requestHead(std::string_view method, std::string_view target, const HttpHeaders& headers,
    std::size_t bodySize);

// The parameters of a `WWW-Authenticate: Digest a="b", c=d` header, names in lower case.
std::map<std::string, std::string> parseAuthParameters(std::string_view header);
// The `Authorization` value for HTTP Digest without qop (RFC 2617), over the path without query.
std::string digestAuthorization(std::string_view user, std::string_view password, std::string_view realm,
    std::string_view nonce, std::string_view method, std::string_view uriPath);

// Locale-independent "%.6f".
std::string sixDecimals(double value);

}  // namespace telvane::airplay
