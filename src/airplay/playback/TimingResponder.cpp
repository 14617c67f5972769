// Answering timing requests on UDP.
#include "airplay/playback/TimingResponder.h"

#include "support/Threads.h"
#include "support/Diagnostics.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvane::pairing {

namespace {
// NTP time: seconds since 1900 and a 32-bit fraction, big-endian.
void putNow(std::uint8_t* out)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Unix time counts from 1970, so the constant moves it to the 1900 start: 0 becomes
    // 2208988800.
    std::uint64_t seconds = static_cast<std::uint64_t>(now.tv_sec) + 2208988800ull;
    // Nanoseconds become units of 1/2^32 s: 500000000 gives 0x80000000. tv_nsec is below 2^30, so
    // the shifted value fits in 64 bits.
    std::uint64_t fraction = (static_cast<std::uint64_t>(now.tv_nsec) << 32) / 1000000000ull;
    std::uint64_t value = seconds << 32 | (fraction & 0xFFFFFFFFull);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
}
}  // namespace

TimingResponder::TimingResponder(const std::string& localAddress)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at zero, so the system picks a free one. On failure no thread starts and
    // port_ stays 0; a socket already opened is closed by the destructor.
    if (fd_ < 0 || inet_pton(AF_INET, localAddress.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        logger().error("airplay2: cannot start the timing responder on " + localAddress);
        return;
    }
    socklen_t length = sizeof address;
    // bind does not tell which port was picked, so it is read back here, before the thread starts.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = startThread([this] { loop(); });
}

TimingResponder::~TimingResponder()
{
    stopping_ = true;
    // The thread uses fd_ until it has left loop(), so it is joined before the descriptor is
    // closed.
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

void TimingResponder::loop()
{
    while (!stopping_) {
        pollfd waiter{fd_, POLLIN, 0};
        // A short wait, so that the destructor never waits long for this thread.
        if (::poll(&waiter, 1, 100) != 1)
            continue;
        std::uint8_t request[128];
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Drops short packets and a failed receive (-1) alike: the copy below reads request bytes
        // 24 to 31, which a shorter packet would leave unset.
        if (n < 32)
            continue;
        std::uint8_t reply[32] = {0x80, 0xD3, 0x00, 0x07};
        std::memcpy(reply + 8, request + 24, 8);
        putNow(reply + 16);
        putNow(reply + 24);
        ::sendto(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        if (answered_++ == 0)
            logger().notice("airplay2: answered the first timing request");
    }
}

}  // namespace telvane::pairing
