// The in-process HTTP server from which a receiver fetches the prepared movie: read-only, one
// registered file or live stream per token, GET and HEAD with byte ranges, on one local address.
//
//   auto server = MediaServer::start("192.168.1.18", error);
//   std::string url = server->registerFile(movie, error);  // http://192.168.1.18:40123/<token>/media.mp4
//   std::string live = server->registerStream(stream, error);  // http://.../<token>/master.m3u8
//
// Thread-safe. One listening thread and one thread per connection, so a slow reader never holds
// up another; the destructor closes every connection and joins every thread. A client has 10 s
// to send its request head; a quarter of the slots are kept for the receivers named by
// preferClient(), and a connection that waits for its next request is dropped to make room
// before a new client is refused, so idle sockets from elsewhere cannot lock the receiver out.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace telvane::airplay {

class LiveStream;
class Socket;

// How a Range header applies to a file of `size` bytes.
struct RangeAnswer {
    enum class Kind { whole, partial, unsatisfiable };
    Kind kind = Kind::whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};
RangeAnswer answerRange(std::optional<std::string_view> range, std::uint64_t size);

class MediaServer {
public:
    struct Limits {
        int connections = 32;
        double idleSeconds = 30;     // between requests on a kept-alive connection
        double headerSeconds = 10;   // to send a complete request head (the first: from the connect)
        double stalledSeconds = 60;  // a reader that takes no bytes for this long is dropped
        std::size_t headerBytes = 16 * 1024;
        // How long a live segment request is held for a segment not made yet; then the
        // connection closes without an answer (an error answer makes players skip it).
        double holdSeconds = 60;
    };

    // Listens on `address` (port 0: any free port). Null with `error` set when it cannot.
    static std::unique_ptr<MediaServer> start(const std::string& address, std::string& error,
        std::uint16_t port = 0);
    static std::unique_ptr<MediaServer> start(const std::string& address, std::string& error, std::uint16_t port,
        Limits limits);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    std::string address() const { return address_; }
    std::uint16_t port() const { return port_; }

    // Opens `file` read-only and gives its URL; empty with `error` set when it cannot be opened.
    std::string registerFile(const std::filesystem::path& file, std::string& error);
    // Serves `stream`'s playlists and segments below a token of its own; its master playlist's
    // URL. Requests hold on to the stream until it is unregistered.
    std::string registerStream(std::shared_ptr<LiveStream> stream, std::string& error);
    // The token of a URL this server gave; afterwards it answers 404.
    void unregister(const std::string& url);
    // Connections from `host` (a numeric address: the receiver) get the kept slots, and may
    // push out idle connections of other hosts.
    void preferClient(const std::string& host);

private:
    struct File {
        int fd = -1;
        std::uint64_t size = 0;
        std::string etag;
        ~File();
    };
    struct Connection {
        int fd = -1;
        std::string host;
        bool preferred = false;
        bool dropped = false;  // shut down to make room; its thread is ending
        std::thread thread;
        std::atomic<bool> done{false};
        // Steady-clock nanoseconds since it began waiting for a request; -1 while answering one.
        std::atomic<std::int64_t> waitingSince{0};
    };

    MediaServer(int listenFd, std::string address, std::uint16_t port, Limits limits);
    void acceptLoop();
    void serve(int fd, std::atomic<std::int64_t>& waitingSince);
    std::shared_ptr<File> find(std::string_view token);
    std::shared_ptr<LiveStream> findStream(std::string_view token);
    std::string urlFor(const std::string& token, const std::string& name) const;
    // Answers a request for `name` below a stream's token; false when the connection must close.
    bool serveStream(Socket& socket, LiveStream& stream, std::string_view name, bool head,
        std::optional<std::string_view> range, const std::string& logLine);
    void reapFinished();
    // Under lock_: whether a client from `host` may have a slot now, dropping a waiting
    // connection when that makes one.
    bool makeRoomFor(bool preferred);

    int listenFd_;
    int wakeFd_;
    std::string address_;
    std::uint16_t port_;
    Limits limits_;
    std::atomic<bool> stopping_{false};

    // -- guarded by lock_
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<File>, std::less<>> files_;
    std::map<std::string, std::shared_ptr<LiveStream>, std::less<>> streams_;
    std::list<Connection> connections_;
    std::set<std::string, std::less<>> preferred_;

    std::thread acceptor_;
};

}  // namespace telvane::airplay
