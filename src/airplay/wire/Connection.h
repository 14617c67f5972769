// The control connection to a receiver: TCP, plain HTTP until pair-verify, then (HAP) the
// encrypted framing in both directions, with one message reader over whichever is current.
// Every request carries Host; each exchange has one deadline for writing the request and
// reading the whole answer.
//
//   auto c = Connection::open("192.168.1.20", 7000, 10);
//   HttpMessage info = c->exchange(request, 25);
//   c->encrypt(ControlKeys::control(shared));   // every later byte is framed
//
// Used by one worker thread; close() may come from another thread to wake it.
#pragma once

#include "airplay/wire/HttpMessage.h"
#include "airplay/wire/SecureFraming.h"
#include "airplay/wire/Socket.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace telvane::pairing {

using airplay::HttpMessage;

// A connection that failed, timed out or was closed under a reader.
class IoError : public std::runtime_error {
public:
    enum class Kind { failed, timedOut, closed };
    IoError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// A message that broke the rules (bad start line, headers over 16 KiB, body over 1 MiB, a bad chunk).
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Connection {
public:
    // Throws IoError when the address does not resolve or the connection fails in `timeout`.
    static std::unique_ptr<Connection> open(const std::string& host, int port, double timeout);
    Connection(std::unique_ptr<airplay::Socket> socket, std::string host, int port);

    // Writes a request (with Host added when it has none) and reads its response, all within
    // `timeout`. Throws IoError, ProtocolError or FramingError.
    HttpMessage exchange(const HttpMessage& request, double timeout);
    // Reads the next request (the receiver's, on the event channel); IoError(closed) at the end.
    HttpMessage receive(double timeout);
    void send(const HttpMessage& message, double timeout);
    void encrypt(const ControlKeys& keys);
    bool encrypted() const { return encrypted_; }
    void close();

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    std::string localAddress() const { return localAddress_; }

private:
    HttpMessage read(airplay::HttpReader::Kind kind, airplay::Deadline deadline);
    std::string host_;
    int port_ = 0;
    std::string localAddress_;
    airplay::Socket* socket_;                  // for close(), whoever owns it
    std::unique_ptr<airplay::ByteStream> stream_;  // the socket, or the framing over it
    bool encrypted_ = false;
    airplay::HttpReader reader_;
};

// Where a receiver is and who it says it is.
struct Endpoint {
    std::string host;
    int port = 7000;
    std::string deviceId;  // upper case; the credential key
    std::string name;
};

}  // namespace telvane::pairing
