// TCP connections with poll() timeouts.
#include "airplay/wire/Stream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvane::pairing {

namespace {

// Turns seconds into the milliseconds poll() takes, rounded to the nearest: 0.0126 gives 12.6 +
// 0.5, cut to 13. Zero and below become 0, which makes poll() return at once; a negative number
// passed through would make it wait without limit.
int milliseconds(double seconds) { return seconds <= 0 ? 0 : static_cast<int>(seconds * 1000 + 0.5); }

// Gives the bare numeric address, without port or scope. The buffer starts zeroed, so a family
// other than IPv4 and IPv6 yields an empty string.
std::string describeAddress(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

// Tries the resolved addresses in the resolver's order and returns the first that connects. Only
// when none does is IoError thrown, with the text of the last recorded failure.
std::unique_ptr<TcpStream> TcpStream::connect(const std::string& host, int port, double timeout)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0)
        throw IoError(IoError::Kind::failed, "cannot resolve " + host + ": " + gai_strerror(status));
    std::string lastError = "no address";
    for (addrinfo* at = found; at; at = at->ai_next) {
        // Non-blocking while connecting, so that the wait happens in poll(), which can time out,
        // and not inside connect().
        int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0)
            continue;
        int result = ::connect(fd, at->ai_addr, at->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            pollfd waiter{fd, POLLOUT, 0};
            int ready = ::poll(&waiter, 1, milliseconds(timeout));
            int error = 0;
            socklen_t length = sizeof error;
            // poll() reports the socket writable after a refused connection too, so SO_ERROR
            // decides whether it really succeeded. The outcome is put back into errno, where the
            // line that fills lastError picks it up.
            if (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                result = 0;
            else
                errno = ready == 0 ? ETIMEDOUT : (error ? error : errno);
        }
        if (result == 0) {
            freeaddrinfo(found);
            int flags = fcntl(fd, F_GETFL);
            // Back to blocking: write() relies on send() waiting for buffer space and would treat
            // EAGAIN as a failed connection.
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            int one = 1;
            // Small messages leave at once instead of being held back until earlier data is
            // acknowledged.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return std::make_unique<TcpStream>(fd);
        }
        // Read before close(), which may overwrite errno.
        lastError = std::strerror(errno);
        ::close(fd);
    }
    freeaddrinfo(found);
    throw IoError(IoError::Kind::failed, "cannot connect to " + host + ":" + service + ": " + lastError);
}

TcpStream::~TcpStream()
{
    int fd = fd_.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

// Returns only when all of the data has been handed to the kernel; send() may accept just a part,
// so `sent` marks where the next call resumes. There is no timeout here.
void TcpStream::write(const Bytes& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that could end the process.
        ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw IoError(closed_ ? IoError::Kind::closed : IoError::Kind::failed,
                std::string("send failed: ") + std::strerror(errno));
        sent += static_cast<size_t>(n);
    }
}

size_t TcpStream::read(std::uint8_t* buffer, size_t capacity, double timeout)
{
    for (;;) {
        if (closed_)
            throw IoError(IoError::Kind::closed, "connection closed");
        pollfd waiter{fd_, POLLIN, 0};
        int ready = ::poll(&waiter, 1, milliseconds(timeout));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            throw IoError(IoError::Kind::timedOut, "no answer in time");
        // Checked again because close() makes poll() report the socket readable and recv() then
        // return 0, which the caller would take for the peer's normal end of stream.
        if (closed_)
            throw IoError(IoError::Kind::closed, "connection closed");
        ssize_t n = ::recv(fd_, buffer, capacity, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // A reset by the peer counts as the end of the stream, just like an orderly close.
            if (errno == ECONNRESET)
                return 0;
            throw IoError(IoError::Kind::failed, std::string("receive failed: ") + std::strerror(errno));
        }
        return static_cast<size_t>(n);
    }
}

void TcpStream::close()
{
    // shutdown wakes a reader blocked in poll on another thread; the descriptor goes in the destructor.
    if (!closed_.exchange(true) && fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

std::string TcpStream::localAddress() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return describeAddress(address);
}

std::string TcpStream::peerAddress() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return describeAddress(address);
}

}  // namespace telvane::pairing
