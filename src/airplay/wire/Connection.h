// The control connection to a receiver: TCP, plain HTTP until pair-verify, then (HAP) the
// encrypted framing in both directions, with one message channel over whichever is current.
//
//   auto c = Connection::open("192.168.1.20", 7000, 10);
//   Message info = c->exchange(request, 25);
//   c->encrypt(ControlKeys::control(shared));   // every later byte is framed
//
// Used by one worker thread; close() may come from another thread to wake it.
#pragma once

#include "airplay/wire/HttpMessage.h"
#include "airplay/wire/SecureFraming.h"

#include <memory>
#include <string>

namespace telvane::pairing {

class Connection {
public:
    static std::unique_ptr<Connection> open(const std::string& host, int port, double timeout);
    explicit Connection(std::unique_ptr<TcpStream> tcp);

    Message exchange(const Message& request, double timeout) { return channel_.exchange(request, timeout); }
    Message receive(double timeout) { return channel_.receive(timeout); }
    void send(const Bytes& wire) { channel_.send(wire); }
    void encrypt(const ControlKeys& keys);
    bool encrypted() const { return encrypted_ != nullptr; }
    void close();

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    std::string localAddress() const { return localAddress_; }

private:
    std::string host_;
    int port_ = 0;
    std::string localAddress_;
    TcpStream* tcp_;
    std::unique_ptr<TcpStream> ownedTcp_;
    std::unique_ptr<EncryptedStream> encrypted_;
    MessageChannel channel_;
};

// Where a receiver is and who it says it is.
struct Endpoint {
    std::string host;
    int port = 7000;
    std::string deviceId;  // upper case; the credential key
    std::string name;
};

}  // namespace telvane::pairing
