// The control connection: requests, tolerant answers, Digest retries.
#include "airplay/wire/ControlChannel.h"

#include "support/Diagnostics.h"

namespace telvane::airplay {

// Sends requests over a connection opened on first use and answers Digest challenges. request()
// connects if needed and passes the message to send(); on a 401 it repeats the request with a
// password until another status arrives, the connection fails or no password is left. Failures
// come back inside Answer, not as exceptions. The lock covers storing, releasing and shutting down
// the socket, while send() reads and writes without it. Once interrupted, the channel keeps no new
// connection.
HttpHeaders sessionHeaders(const Endpoint& endpoint, const std::string& sessionID)
{
    return {{"Host", endpoint.text()}, {"User-Agent", "MediaControl/1.0"}, {"X-Apple-Session-ID", sessionID}};
}

ControlChannel::Answer ControlChannel::send(const std::string& method, const std::string& target,
    const std::string& contentType, const std::string& body, double seconds,
    const std::optional<std::string>& authorization)
{
    HttpMessage request;
    request.method = method;
    request.target = target;
    request.headers = sessionHeaders(endpoint_, sessionID_);
    if (!contentType.empty())
        request.with("Content-Type", contentType);
    if (authorization)
        request.with("Authorization", *authorization);
    request.body = body;
    // One deadline for the request and the whole answer.
    Deadline deadline = Deadline::in(seconds);
    if (!socket_->sendAll(request.wire(), deadline))
        return {std::nullopt, "could not send " + method + " " + target};
    auto result = reader_.read(*socket_, HttpReader::Kind::response, deadline);
    if (!result.message)
        return {std::nullopt, std::string(describe(result.failure)) + " waiting for " + target};
    return {std::move(result.message), {}};
}

ControlChannel::Answer ControlChannel::request(const std::string& method, const std::string& target,
    const std::string& contentType, const std::string& body, double seconds, double connectSeconds)
{
    if (!socket_) {
        std::string error;
        // Connecting runs outside the lock, so interrupt() does not have to wait for it; the flag
        // it sets is checked below before the socket is kept.
        auto socket = Socket::connect(endpoint_, Deadline::in(connectSeconds), error);
        std::lock_guard guard(socketLock_);
        if (interrupted_)
            return {std::nullopt, "stopped"};
        if (!socket)
            return {std::nullopt, "couldn't connect to " + endpoint_.text() + ": " + error};
        socket_ = std::move(socket);
        // Bytes left over from an earlier connection must not start the next answer.
        reader_ = HttpReader();
    }
    Answer answer = send(method, target, contentType, body, seconds, std::nullopt);
    if (!answer.response || answer.response->status != 401)
        return answer;

    // Digest over the path without its query; a second 401 means the password was wrong.
    bool refused = false;
    // The password that last worked is tried first; the source is asked when there is none or it
    // was refused.
    std::optional<std::string> candidate = password_;
    for (;;) {
        if (!candidate) {
            candidate = passwords_ ? passwords_(refused) : std::nullopt;
            if (!candidate) {
                answer.passwordGivenUp = true;
                return answer;
            }
        }
        // Each new 401 is parsed again for its own nonce. Without the header the realm falls back
        // and the nonce is empty.
        auto parameters = parseAuthParameters(answer.response->header("www-authenticate").value_or(""));
        std::string realm = parameters.count("realm") ? parameters["realm"] : "AirPlay";
        std::string nonce = parameters["nonce"];
        std::string path = target.substr(0, target.find('?'));
        answer = send(method, target, contentType, body, seconds,
            digestAuthorization("AirPlay", *candidate, realm, nonce, method, path));
        if (!answer.response || answer.response->status != 401) {
            // Any status but 401 counts as acceptance, even 404; a lost connection proves nothing
            // and stores nothing.
            if (answer.response)
                password_ = candidate;
            return answer;
        }
        logger().notice("airplay: the receiver refused the password for " + path);
        password_.reset();
        candidate.reset();
        refused = true;
    }
}

void ControlChannel::close()
{
    std::lock_guard guard(socketLock_);
    socket_.reset();
}

void ControlChannel::interrupt()
{
    std::lock_guard guard(socketLock_);
    interrupted_ = true;
    // Shutdown, not reset: request() may be using the socket on its own thread.
    if (socket_)
        socket_->shutdown();
}

}  // namespace telvane::airplay
