// The loopback test server: poll on the listening socket and a stop pipe, one request per
// connection, "Connection: close" on every answer.
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace telvane::test {

namespace {

// Answers plain HTTP requests from fixed routes so client code can be tested without a real
// network. The constructor binds and listens before it starts the thread, so url() can be used as
// soon as construction returns. The thread runs serve(), which accepts one client at a time;
// answer() reads the request head and sends the matching route, and serve() then closes the
// socket. Waits for input go through waitReadable(), which also watches the wake_ pipe, so the
// destructor can interrupt them before it joins the thread.
int boundLoopbackSocket(int* port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel pick a free port, so tests running side by side do not collide;
    // getsockname reads the choice back.
    address.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        std::abort();
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

void sendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE would
        // end the whole test process. send may also take only part of the data, hence the loop.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;  // the client gave up, which some tests want
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(std::map<std::string, Response> routes) : routes_(std::move(routes))
{
    listener_ = boundLoopbackSocket(&port_);
    if (::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
        std::abort();
    // Started last, because serve() uses the listener and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Nobody reads this byte, so the pipe stays readable: it ends a wait inside answer() and then
    // the next one in serve() too.
    if (::write(wake_[1], "x", 1) != 1)
        std::abort();
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string LoopbackHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool LoopbackHttpServer::waitReadable(int fd) const
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    // A stop wins even if fd is readable as well.
    return !(fds[1].revents & POLLIN);
}

void LoopbackHttpServer::serve()
{
    while (waitReadable(listener_)) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        answer(client);
        ::close(client);
    }
}

void LoopbackHttpServer::answer(int client)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!waitReadable(client))
            return;
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(n));
        if (request.rfind("GET ", 0) != 0) {
            // Not HTTP (a TLS handshake, say): an answer the client cannot take for one.
            sendAll(client, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            return;
        }
    }
    ++requests_;
    // For "GET /feed.json HTTP/1.1" the second space is at 14, so ten characters from position 4
    // give "/feed.json".
    std::string path = request.substr(4, request.find(' ', 4) - 4);
    auto route = routes_.find(path);
    Response response = route != routes_.end() ? route->second : Response{404, {}, "not here"};
    if (response.hang) {
        waitReadable(client);  // until the client gives up or the server stops
        return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Answer\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (response.contentLength)
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    sendAll(client, head + "\r\n");
    sendAll(client, response.body);
}

// Bound but never put into listening: the port stays taken, so no other server can get it, and
// connecting to it is refused.
LoopbackHttpServer::ClosedPort::ClosedPort() { fd_ = boundLoopbackSocket(&port_); }

LoopbackHttpServer::ClosedPort::~ClosedPort() { ::close(fd_); }

std::string LoopbackHttpServer::ClosedPort::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace telvane::test
