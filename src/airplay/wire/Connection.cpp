// The control connection and its switch to encryption.
#include "airplay/wire/Connection.h"

namespace telvane::pairing {

using airplay::Deadline;
using airplay::HttpReader;
using airplay::ReadFailure;

// Opens the TCP connection to a receiver and moves HTTP messages over it, turning failures into
// exceptions. open() resolves and connects, then the constructor hands the socket to stream_,
// through which sends and reads go. encrypt() wraps that stream in the framing, so exchange(),
// receive() and send() work the same before and after it. A port outside 1 to 65535 is reported as
// unresolvable, and `timeout` covers connecting, not name resolution.
std::unique_ptr<Connection> Connection::open(const std::string& host, int port, double timeout)
{
    std::string where = host + ":" + std::to_string(port);
    auto endpoint = port > 0 && port <= 65535 ? airplay::resolveEndpoint(host, static_cast<std::uint16_t>(port))
                                              : std::nullopt;
    if (!endpoint)
        throw IoError(IoError::Kind::failed, "cannot resolve " + where);
    std::string error;
    auto socket = airplay::Socket::connect(*endpoint, Deadline::in(timeout), error);
    if (!socket)
        throw IoError(error == "timed out" ? IoError::Kind::timedOut : IoError::Kind::failed,
            "cannot connect to " + where + ": " + error);
    return std::make_unique<Connection>(std::move(socket), host, port);
}

// socket_ must stay declared before stream_: members are initialized in declaration order, and
// socket.get() has to run before the move empties the pointer. The socket must not be null.
Connection::Connection(std::unique_ptr<airplay::Socket> socket, std::string host, int port)
    : host_(std::move(host)), port_(port), socket_(socket.get()), stream_(std::move(socket))
{
    if (auto local = socket_->local())
        localAddress_ = local->host;
}

HttpMessage Connection::read(HttpReader::Kind kind, Deadline deadline)
{
    auto result = reader_.read(*stream_, kind, deadline);
    if (result.message)
        return std::move(*result.message);
    // Transport failures become IoError; a malformed or oversized message leaves the switch and
    // becomes ProtocolError below.
    switch (result.failure) {
    case ReadFailure::closed: throw IoError(IoError::Kind::closed, "the receiver closed the connection");
    case ReadFailure::timeout: throw IoError(IoError::Kind::timedOut, "no answer in time");
    case ReadFailure::error: throw IoError(IoError::Kind::failed, "the connection failed");
    case ReadFailure::malformed:
    case ReadFailure::tooLarge: break;
    }
    throw ProtocolError(result.detail.empty() ? airplay::describe(result.failure) : result.detail);
}

HttpMessage Connection::exchange(const HttpMessage& request, double timeout)
{
    Deadline deadline = Deadline::in(timeout);
    if (request.header("Host")) {
        if (!stream_->sendAll(request.wire(), deadline))
            throw IoError(IoError::Kind::failed, "could not send " + request.method + " " + request.target);
    } else {
        // The caller's request is const, so Host goes on a copy.
        HttpMessage withHost = request;
        withHost.with("Host", airplay::Endpoint{host_, static_cast<std::uint16_t>(port_)}.text());
        if (!stream_->sendAll(withHost.wire(), deadline))
            throw IoError(IoError::Kind::failed, "could not send " + request.method + " " + request.target);
    }
    return read(HttpReader::Kind::response, deadline);
}

HttpMessage Connection::receive(double timeout) { return read(HttpReader::Kind::request, Deadline::in(timeout)); }

void Connection::send(const HttpMessage& message, double timeout)
{
    if (!stream_->sendAll(message.wire(), Deadline::in(timeout)))
        throw IoError(IoError::Kind::failed, "could not send to the receiver");
}

void Connection::encrypt(const ControlKeys& keys)
{
    // The framing takes over the old stream; socket_ still points at the same TCP socket, so
    // close() keeps working.
    stream_ = std::make_unique<EncryptedStream>(std::move(stream_), keys.write, keys.read);
    encrypted_ = true;
}

// Shuts down without freeing, so a thread blocked in a read still has a valid socket object.
void Connection::close() { socket_->shutdown(); }

}  // namespace telvane::pairing
