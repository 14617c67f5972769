// A small HTTP/1.1 server on 127.0.0.1 for tests: fixed answers per path, counted requests, and
// answers that never come (until the server stops).
//
//   LoopbackHttpServer server({{"/feed.json", {200, {}, R"({"version": "1.2"})"}}});
//   std::string url = server.url("/feed.json");
//
// One connection at a time on its own thread; the routes are fixed at construction.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace telvane::test {

class LoopbackHttpServer {
public:
    struct Response {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Without Content-Length the body ends when the connection closes.
        bool contentLength = true;
        // Reads the request and never answers.
        bool hang = false;
    };

    explicit LoopbackHttpServer(std::map<std::string, Response> routes);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    // Requests answered or hung on so far.
    int requests() const { return requests_.load(); }

    // A loopback address where nothing listens: connections are refused.
    class ClosedPort {
    public:
        ClosedPort();
        ~ClosedPort();
        ClosedPort(const ClosedPort&) = delete;
        ClosedPort& operator=(const ClosedPort&) = delete;
        std::string url(const std::string& path) const;

    private:
        int fd_ = -1;
        int port_ = 0;
    };

private:
    void serve();
    void answer(int client);
    bool waitReadable(int fd) const;

    std::map<std::string, Response> routes_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // written to on stop
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace telvane::test
