// A TCP socket with deadlines: connect, send and receive never wait past the time given, and
// shutdown() from another thread wakes a blocked call. Addresses are IPv4 or IPv6 text.
//
//   auto socket = Socket::connect({"127.0.0.1", 36667}, Deadline::in(10), error);
//   socket->sendAll(request, Deadline::in(10));
//
// One thread uses a socket at a time, except shutdown(), which any thread may call. ByteStream
// is what the message reader reads: a socket, or the encrypted framing over one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telvane::airplay {

struct Endpoint {
    std::string host;  // numeric address ("10.0.0.5", "fe80::1%eth0")
    std::uint16_t port = 0;
    std::string text() const;  // "10.0.0.5:7000", "[fe80::1%eth0]:7000"
    bool operator==(const Endpoint&) const = default;
};

// "host:port" or "[v6]:port"; a name is resolved to its first address. None when unreadable.
std::optional<Endpoint> parseEndpoint(std::string_view text);
// A host name or address and a port as a numeric endpoint (IPv4 first). None when it does not resolve.
std::optional<Endpoint> resolveEndpoint(const std::string& host, std::uint16_t port);

class Deadline {
public:
    using Clock = std::chrono::steady_clock;
    static Deadline in(double seconds);
    static Deadline never() { return Deadline(Clock::time_point::max()); }
    // Milliseconds left for poll(), at least 0; -1 for never.
    int pollTimeout() const;
    bool passed() const { return Clock::now() >= at_; }

private:
    explicit Deadline(Clock::time_point at) : at_(at) {}
    Clock::time_point at_;
};

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // All of `data` before the deadline, or false.
    virtual bool sendAll(std::string_view data, Deadline deadline) = 0;
    // Some bytes (appended to `into`), or 0 on EOF, -1 on error or timeout (`timedOut` says which).
    virtual long receive(std::string& into, Deadline deadline, bool& timedOut) = 0;
    // Wakes any call waiting on the stream and makes further calls fail; any thread may call it.
    virtual void shutdown() = 0;
};

class Socket final : public ByteStream {
public:
    // Takes the descriptor; blocking or not, calls never wait past their deadline.
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() override;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    static std::unique_ptr<Socket> connect(const Endpoint& endpoint, Deadline deadline, std::string& error);

    int fd() const { return fd_; }
    bool sendAll(std::string_view data, Deadline deadline) override;
    long receive(std::string& into, Deadline deadline, bool& timedOut) override;
    void shutdown() override;

    // The peer's and our own address.
    std::optional<Endpoint> peer() const;
    std::optional<Endpoint> local() const;

private:
    int fd_;
};

// The local address the kernel would use to reach `remote` (asks the routing table with a
// connected UDP socket; sends nothing).
std::optional<std::string> localAddressFor(const Endpoint& remote);

}  // namespace telvane::airplay
