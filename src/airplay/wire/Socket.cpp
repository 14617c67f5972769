// TCP sockets with deadlines, on poll(2).
#include "airplay/wire/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvane::airplay {

namespace {

// Opens TCP connections, moves bytes over them under a deadline, and converts between endpoint
// text, Endpoint and the system's address structures. Text is resolved to a numeric address first,
// since connecting accepts nothing else. Sending and receiving try the system call at once and
// poll only when it would block. A Deadline is a fixed point in time, so repeated waits in one
// call share a single budget.
bool toSockaddr(const Endpoint& endpoint, sockaddr_storage& address, socklen_t& length)
{
    addrinfo hints{};
    // Numeric only, so no name lookup can block here, outside the caller's deadline.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string port = std::to_string(endpoint.port);
    if (::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return false;
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}

std::optional<Endpoint> fromSockaddr(const sockaddr_storage& address)
{
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host, port,
            sizeof port, NI_NUMERICHOST | NI_NUMERICSERV)
        != 0)
        return std::nullopt;
    return Endpoint{host, static_cast<std::uint16_t>(std::atoi(port))};
}

}  // namespace

std::string Endpoint::text() const
{
    // A colon in the host means IPv6, which needs brackets to keep the port apart: "::1" with 7000
    // gives "[::1]:7000".
    if (host.find(':') != std::string::npos)
        return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

std::optional<Endpoint> parseEndpoint(std::string_view text)
{
    std::string_view host, port;
    if (text.starts_with('[')) {
        auto close = text.find("]:");
        if (close == std::string_view::npos)
            return std::nullopt;
        // In "[::1]:7000" the "]:" is at 4, so the host is the 3 characters from 1 and the port
        // starts at 6.
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        // More than one colon without brackets is refused, as the port could not be told from an
        // IPv6 group.
        if (colon == std::string_view::npos || text.find(':') != colon)
            return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port must be digits, so "70x" fails. Parsing into an unsigned lets 65536 be
    // refused here instead of wrapping to 0 in the cast below.
    if (host.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
        return std::nullopt;
    return resolveEndpoint(std::string(host), static_cast<std::uint16_t>(value));
}

std::optional<Endpoint> resolveEndpoint(const std::string& host, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // This lookup may go to DNS and block, and no deadline applies to it.
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    // Prefer IPv4, as discovery does.
    const addrinfo* chosen = found;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next)
        if (entry->ai_family == AF_INET) {
            chosen = entry;
            break;
        }
    sockaddr_storage address{};
    std::memcpy(&address, chosen->ai_addr, chosen->ai_addrlen);
    ::freeaddrinfo(found);
    auto endpoint = fromSockaddr(address);
    if (!endpoint)
        return std::nullopt;
    // The lookup was given no service, so the port read back from the address is not the caller's.
    endpoint->port = port;
    return endpoint;
}

Deadline Deadline::in(double seconds)
{
    // Written as a negation so that NaN also ends up as never().
    if (!(seconds < 1e8))  // past any wait worth meaning (and out of the clock's range soon after)
        return never();
    return Deadline(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

int Deadline::pollTimeout() const
{
    if (at_ == Clock::time_point::max())
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()).count();
    if (left < 0)
        return 0;
    // The cast to milliseconds drops the fraction, so one is added: with 0.4 ms left, poll gets 1
    // rather than 0 and does not return before the deadline. The cap keeps the value within an
    // int.
    return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left) + 1;
}

Socket::~Socket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<Socket> Socket::connect(const Endpoint& endpoint, Deadline deadline, std::string& error)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!toSockaddr(endpoint, address, length)) {
        error = "not an address: " + endpoint.host;
        return nullptr;
    }
    // Non-blocking, so that connect returns at once and the poll below bounds the wait.
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // Owns the descriptor from here on, so every early return closes it.
    auto socket = std::make_unique<Socket>(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (errno != EINPROGRESS) {
            error = std::strerror(errno);
            return nullptr;
        }
        pollfd entry{fd, POLLOUT, 0};
        int ready = ::poll(&entry, 1, deadline.pollTimeout());
        if (ready == 0) {
            error = "timed out";
            return nullptr;
        }
        // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded, for
        // instance with a refused connection.
        int status = 0;
        socklen_t size = sizeof status;
        if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &size) != 0 || status != 0) {
            error = std::strerror(ready < 0 ? errno : status);
            return nullptr;
        }
    }
    // Turns off Nagle's algorithm, so small writes are not held back waiting for an
    // acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return socket;
}

// False can come after part of the data has gone out, and does not tell a timeout from an error.
// The deadline matters only once the send buffer is full.
bool Socket::sendAll(std::string_view data, Deadline deadline)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a peer that has closed show up as an error here instead of a SIGPIPE
        // that would end the process.
        ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd entry{fd_, POLLOUT, 0};
            int ready = ::poll(&entry, 1, deadline.pollTimeout());
            if (ready <= 0 || (entry.revents & (POLLERR | POLLHUP | POLLNVAL)))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

// Returns the count appended, 0 when the peer has closed, or -1, with timedOut telling a timeout
// from an error. Data already waiting is returned even past the deadline, because recv comes
// before poll.
long Socket::receive(std::string& into, Deadline deadline, bool& timedOut)
{
    timedOut = false;
    char chunk[16 * 1024];
    for (;;) {
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            into.append(chunk, static_cast<size_t>(got));
            return got;
        }
        if (got == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        pollfd entry{fd_, POLLIN, 0};
        int ready = ::poll(&entry, 1, deadline.pollTimeout());
        if (ready == 0) {
            timedOut = true;
            return -1;
        }
        // An interrupted poll goes round again, with the timeout worked out afresh from the same
        // deadline.
        if (ready < 0 && errno != EINTR)
            return -1;
    }
}

// Ends traffic both ways but keeps the descriptor open until the destructor, so its number cannot
// be reused while another call still holds it.
void Socket::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

std::optional<Endpoint> Socket::peer() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    return fromSockaddr(address);
}

std::optional<Endpoint> Socket::local() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    return fromSockaddr(address);
}

// Connecting a UDP socket sends no packet; it makes the system choose a route, and with it the
// local address that is then read back.
std::optional<std::string> localAddressFor(const Endpoint& remote)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!toSockaddr(remote, address, length))
        return std::nullopt;
    int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    Socket udp(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
        return std::nullopt;
    auto local = udp.local();
    if (!local)
        return std::nullopt;
    return local->host;
}

}  // namespace telvane::airplay
