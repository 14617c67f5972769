// A byte stream with read timeouts: a TCP connection, or the encrypted framing over one.
//
//   auto tcp = TcpStream::connect("192.168.1.20", 7000, 10);
//   tcp->write(bytes("GET /server-info HTTP/1.1\r\n...")); size_t n = tcp->read(buffer, sizeof buffer, 25);
//
// One thread at a time per stream (the session's worker); close() may be called from another
// thread to wake a blocked read.
#pragma once

#include "airplay/wire/Crypto.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace telvane::pairing {

// A connection that failed, timed out or was closed under a reader.
class IoError : public std::runtime_error {
public:
    enum class Kind { failed, timedOut, closed };
    IoError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class Stream {
public:
    virtual ~Stream() = default;
    virtual void write(const Bytes& data) = 0;
    // Up to `capacity` bytes, waiting at most `timeout` seconds; 0 at the end of the stream.
    virtual size_t read(std::uint8_t* buffer, size_t capacity, double timeout) = 0;
    virtual void close() = 0;
};

class TcpStream final : public Stream {
public:
    // Throws IoError when the address does not resolve or the connection fails in `timeout`.
    static std::unique_ptr<TcpStream> connect(const std::string& host, int port, double timeout);
    // Takes an accepted or connected socket.
    explicit TcpStream(int fd) : fd_(fd) {}
    ~TcpStream() override;

    void write(const Bytes& data) override;
    size_t read(std::uint8_t* buffer, size_t capacity, double timeout) override;
    void close() override;

    // The local address this connection goes out from ("192.168.1.18"), for SETUP's URL.
    std::string localAddress() const;
    std::string peerAddress() const;

private:
    std::atomic<int> fd_;
    std::atomic<bool> closed_{false};
};

}  // namespace telvane::pairing
