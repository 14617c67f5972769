// The media server: the range table, HEAD, unknown paths and tokens, garbage, parallel readers,
// and a reader that drops mid-body.
#include "common/TestSupport.h"
#include "airplay/playback/MediaServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace telvane;
using namespace telvane::airplay;

namespace {

// Header names are kept as the server spelled them, so lookups are case-sensitive. A status of 0
// means that the connection ended or timed out before a complete head arrived.
struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    bool closed = false;  // the server closed the connection after the answer
};

int connectTo(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // After 10 s without data recv fails, so a server that never answers makes a test fail instead
    // of hang.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Sends `request` raw and reads one answer (the body by Content-Length, unless `head`).
Answer exchange(std::uint16_t port, const std::string& request, bool head = false)
{
    int fd = connectTo(port);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string data;
    char chunk[65536];
    Answer answer;
    std::size_t headEnd;
    // A head may arrive in several pieces, so data is collected until the blank line is found.
    // Whatever follows that line is already body.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            ::close(fd);
            return answer;
        }
        data.append(chunk, static_cast<size_t>(got));
    }
    // "HTTP/1.1 " is 9 characters long, so the code starts at offset 9.
    answer.status = std::atoi(data.c_str() + 9);
    std::size_t at = data.find("\r\n") + 2;
    while (at < headEnd) {
        auto end = data.find("\r\n", at);
        std::string line = data.substr(at, end - at);
        auto colon = line.find(':');
        // Skips the colon and the one space after it, the form in which the server writes its
        // headers.
        answer.headers[line.substr(0, colon)] = line.substr(colon + 2);
        at = end + 2;
    }
    // An answer to HEAD names the length of a body that never comes; waiting for it would last
    // until the timeout. Other answers must carry Content-Length, as stoul throws on an empty
    // string.
    std::size_t length = head ? 0 : std::stoul(answer.headers["Content-Length"]);
    answer.body = data.substr(headEnd + 4);
    while (answer.body.size() < length) {
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        answer.body.append(chunk, static_cast<size_t>(got));
    }
    ::shutdown(fd, SHUT_WR);
    answer.closed = ::recv(fd, chunk, sizeof chunk, 0) == 0;
    ::close(fd);
    return answer;
}

// Without a range the header is left out altogether. No Connection header is sent, so by the rules
// of HTTP/1.1 the connection stays open for another request.
std::string get(const std::string& path, const std::string& range = {}, const std::string& method = "GET")
{
    return method + " " + path + " HTTP/1.1\r\nHost: x\r\n" + (range.empty() ? "" : "Range: " + range + "\r\n") + "\r\n";
}

class MediaServerTest : public ::testing::Test {
protected:
    MediaServerTest()
    {
        // Bytes that differ at every offset, so a misplaced range shows.
        contents.resize(3 * 1024 * 1024 + 17);
        for (std::size_t i = 0; i < contents.size(); ++i)
            contents[i] = static_cast<char>((i * 7919) >> 3);
        file = dir.write("Movie.mp4", contents);
        std::string error;
        server = MediaServer::start("127.0.0.1", error);
        EXPECT_TRUE(server) << error;
        url = server->registerFile(file, error);
        path = url.substr(url.find('/', 7));
    }
    // Declared before the server, so it is destroyed after it: the file stays in place for as long
    // as the server may read it.
    test::TempDir dir;
    std::string contents;
    std::filesystem::path file;
    std::unique_ptr<MediaServer> server;
    std::string url, path;
};

}  // namespace

TEST(MediaServerRanges, Table)
{
    using Kind = RangeAnswer::Kind;
    struct Case {
        std::optional<std::string> range;
        Kind kind;
        // Both ends are inclusive, as in the header itself, and they are compared for partial
        // answers only; the zeros in the other rows mean nothing.
        std::uint64_t first, last;
    };
    // Valid offsets are 0 to 999. "bytes=-100" asks for the last 100 bytes and so starts at 1000 -
    // 100 = 900, while a suffix longer than the file starts at 0.
    const std::uint64_t n = 1000;
    std::vector<Case> cases{
        {std::nullopt, Kind::whole, 0, 0},
        {"bytes=0-1", Kind::partial, 0, 1},
        {"bytes=10-", Kind::partial, 10, 999},
        {"bytes=990-5000", Kind::partial, 990, 999},  // an end past the end is clamped
        {"bytes=-100", Kind::partial, 900, 999},
        {"bytes=-5000", Kind::partial, 0, 999},
        {"bytes=-0", Kind::unsatisfiable, 0, 0},
        {"bytes=1000-", Kind::unsatisfiable, 0, 0},    // start = size
        {"bytes=1000-1001", Kind::unsatisfiable, 0, 0},
        {"bytes=5-4", Kind::whole, 0, 0},               // invalid: ignored
        {"bytes=0-1,5-9", Kind::whole, 0, 0},           // several: ignored
        {"items=0-1", Kind::whole, 0, 0},
        {"bytes=x-1", Kind::whole, 0, 0},
        {"bytes=999-999", Kind::partial, 999, 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.value_or("none"));
        auto answer = answerRange(c.range, n);
        EXPECT_EQ(answer.kind, c.kind);
        if (c.kind == Kind::partial) {
            EXPECT_EQ(answer.first, c.first);
            EXPECT_EQ(answer.last, c.last);
        }
    }
}

TEST_F(MediaServerTest, AnswersPerTheTable)
{
    ASSERT_EQ(url.substr(0, 17), "http://127.0.0.1:");
    // One slash, a token of 32 characters and "/media.mp4" with 10: the URL does not show the
    // file's own name, Movie.mp4.
    ASSERT_EQ(path.size(), 1 + 32 + 10) << path;

    auto whole = exchange(server->port(), get(path));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, contents);
    EXPECT_EQ(whole.headers["Content-Type"], "video/mp4");
    EXPECT_EQ(whole.headers["Accept-Ranges"], "bytes");
    // The length is given up front and the body is not chunked; exchange relies on that, as it
    // cannot undo chunks.
    EXPECT_EQ(whole.headers.count("Transfer-Encoding"), 0u);

    auto size = std::to_string(contents.size());
    auto two = exchange(server->port(), get(path, "bytes=0-1"));
    EXPECT_EQ(two.status, 206);
    EXPECT_EQ(two.body, contents.substr(0, 2));
    EXPECT_EQ(two.headers["Content-Range"], "bytes 0-1/" + size);
    EXPECT_EQ(two.headers["Content-Length"], "2");

    auto tail = exchange(server->port(), get(path, "bytes=-10"));
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, contents.substr(contents.size() - 10));

    // The first offset past the end equals the size. The 416 answer still tells the size, so a
    // client can ask again within it.
    auto past = exchange(server->port(), get(path, "bytes=" + size + "-"));
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.headers["Content-Range"], "bytes */" + size);

    // The last argument keeps exchange from waiting for a body. Content-Length must be that of the
    // whole file, not the 2 bytes of the range.
    auto head = exchange(server->port(), get(path, "bytes=0-1", "HEAD"), true);
    EXPECT_EQ(head.status, 200) << "Range is ignored on HEAD";
    EXPECT_EQ(head.headers["Content-Length"], size);
    EXPECT_TRUE(head.body.empty());

    auto query = exchange(server->port(), get(path + "?x=1", "bytes=5-9"));
    EXPECT_EQ(query.body, contents.substr(5, 5));

    // The If-Range value does not match the file, so the range no longer applies and the answer is
    // the whole file with 200.
    auto ifRange = exchange(server->port(), "GET " + path + " HTTP/1.1\r\nRange: bytes=5-9\r\nIf-Range: \"other\"\r\n\r\n");
    EXPECT_EQ(ifRange.status, 200);
}

TEST_F(MediaServerTest, RefusesEverythingElse)
{
    std::string token = path.substr(1, 32);
    std::string guessed = token;
    // Changes one character and is sure to change it, whatever the token starts with, so the guess
    // is wrong by as little as possible.
    guessed[0] = guessed[0] == 'a' ? 'b' : 'a';
    // The paths go out exactly as written, since no HTTP library tidies them first. The one with
    // "/../" therefore reaches the server as it stands and must not be resolved to the registered
    // file.
    for (const std::string& other : std::vector<std::string>{"/", "/favicon.ico", "/" + guessed + "/media.mp4", "/" + token,
             "/" + token + "/other.mp4", "/../" + token + "/media.mp4"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(exchange(server->port(), get(other)).status, 404);
    }
    auto put = exchange(server->port(), get(path, {}, "PUT"));
    EXPECT_EQ(put.status, 405);
    EXPECT_EQ(put.headers["Allow"], "GET, HEAD");

    // Bytes that are no request line, a request line without path and version, and a head of over
    // 20000 bytes with a correct path. The last one shows that the size alone is enough for a
    // refusal.
    for (const std::string& garbage : std::vector<std::string>{std::string("\x16\x03\x01\x02\x03\r\n\r\n"), std::string("GET\r\n\r\n"),
             "GET " + path + " HTTP/1.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n"}) {
        auto answer = exchange(server->port(), garbage);
        EXPECT_EQ(answer.status, 400);
        EXPECT_TRUE(answer.closed);
    }
    // Still serving, and an unregistered token is gone.
    EXPECT_EQ(exchange(server->port(), get(path, "bytes=0-1")).status, 206);
    server->unregister(url);
    // The same path gave 206 just before, so the 404 comes from the unregistering.
    EXPECT_EQ(exchange(server->port(), get(path)).status, 404);
}

TEST_F(MediaServerTest, ParallelReadersAndOneThatDrops)
{
    // One reader stalls without reading and another drops mid-body; the rest still get every byte.
    int stalled = connectTo(server->port());
    std::string request = get(path);
    ::send(stalled, request.data(), request.size(), MSG_NOSIGNAL);
    int dropped = connectTo(server->port());
    ::send(dropped, request.data(), request.size(), MSG_NOSIGNAL);
    char chunk[4096];
    ::recv(dropped, chunk, sizeof chunk, 0);
    ::close(dropped);

    std::vector<std::thread> readers;
    // Sized before the threads start. Each thread writes only its own element, so no lock is
    // needed.
    std::vector<std::string> bodies(4);
    std::size_t quarter = contents.size() / 4;
    for (std::size_t i = 0; i < 4; ++i)
        readers.emplace_back([&, i] {
            std::size_t first = i * quarter;
            // The size, 3145745, is not divisible by 4, so the last reader takes the remaining
            // byte too. A quarter is 786436: the first range is 0-786435 and the last
            // 2359308-3145744.
            std::size_t last = i == 3 ? contents.size() - 1 : first + quarter - 1;
            bodies[i] = exchange(server->port(),
                get(path, "bytes=" + std::to_string(first) + "-" + std::to_string(last))).body;
        });
    for (auto& reader : readers)
        reader.join();
    std::string joined;
    for (const auto& body : bodies)
        joined += body;
    // Compares inside EXPECT_TRUE because EXPECT_EQ would print megabytes of bytes on a mismatch.
    EXPECT_TRUE(joined == contents) << "parallel ranges must join to the file";
    ::close(stalled);

    // A kept-alive connection serves several requests.
    int fd = connectTo(server->port());
    // Both requests go out in one write, so the second can already be waiting at the server while
    // it answers the first.
    std::string two = get(path, "bytes=0-1") + get(path, "bytes=2-3");
    ::send(fd, two.data(), two.size(), MSG_NOSIGNAL);
    std::string data;
    // Offset 20 is past the first status line, so the search finds the second 206, then the blank
    // line after it, then bytes 2 and 3. While any of these is missing the result is npos and
    // reading goes on.
    while (data.find(contents.substr(2, 2), data.find("\r\n\r\n", data.find("206", 20))) == std::string::npos) {
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        data.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n') >= 8, true);
    EXPECT_NE(data.find("Content-Range: bytes 2-3/"), std::string::npos);
}

TEST(MediaServer, ListensOnlyOnTheGivenAddress)
{
    std::string error;
    auto server = MediaServer::start("127.0.0.1", error);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->address(), "127.0.0.1");
    // This address belongs to a block reserved for documentation, so no interface here should have
    // it and the listening socket cannot be bound.
    EXPECT_FALSE(MediaServer::start("192.0.2.77", error)) << "not a local address";
    EXPECT_FALSE(error.empty());
    test::TempDir dir;
    // An empty URL is how registerFile reports that it has nothing to serve.
    EXPECT_TRUE(server->registerFile(dir / "missing.mp4", error).empty());
}

// Other hosts on loopback: the receiver connects from 127.0.0.2, strangers from 127.0.0.3.
int connectFrom(const char* source, std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    // Binding before connecting fixes the source address that the server sees; the port left at
    // zero lets the system pick one. Linux treats the whole 127 block as local, so no setup is
    // needed.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Sends a request and reads the status line's code; 0 when the server closed the connection
// without an answer (or never answered).
int statusOf(int fd, const std::string& request)
{
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char chunk[64] = {};
    // 12 bytes are just "HTTP/1.1 206". MSG_WAITALL keeps a short read from splitting them, and
    // the zeroed buffer ends the digits for atoi. The rest of the answer stays unread in the
    // socket, which the tests with busy readers make use of.
    ssize_t got = ::recv(fd, chunk, 12, MSG_WAITALL);
    return got >= 12 ? std::atoi(chunk + 9) : 0;
}

// True when the server closed the connection (what is left of an answer read, then the end or
// a reset); false when it stays open (the receive timeout passes).
bool closedByServer(int fd)
{
    char chunk[4096];
    ssize_t got;
    // Unread parts of an earlier answer are drained first, because the end of the connection shows
    // up only after them.
    while ((got = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
    }
    return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

// Tests of the connection limit, with clients told apart by their loopback address. start() has to
// come first: it sets path and names the preferred client.
struct Slots : ::testing::Test {
    std::unique_ptr<MediaServer> start(MediaServer::Limits limits)
    {
        std::string error;
        auto server = MediaServer::start("127.0.0.1", error, 0, limits);
        EXPECT_TRUE(server) << error;
        // Large and sparse: a reader that stops reading keeps its connection busy.
        file = dir / "Movie.mp4";
        std::filesystem::create_directories(dir.path());
        { std::ofstream(file.string()) << "x"; }
        // 256 MiB is far more than the socket buffers hold, so the server cannot finish sending to
        // a client that has stopped reading.
        std::filesystem::resize_file(file, 256u << 20);
        std::string url = server->registerFile(file, error);
        path = url.substr(url.find('/', 7));
        server->preferClient("127.0.0.2");
        return server;
    }
    ~Slots() override
    {
        // Sockets stay open until the test is over, so a connection that ends earlier was ended by
        // the server. The server is a local of the test body and is gone before this runs.
        for (int fd : fds)
            ::close(fd);
    }
    int open(const char* source, std::uint16_t port) { return fds.emplace_back(connectFrom(source, port)); }
    test::TempDir dir;
    std::filesystem::path file;
    std::string path;
    std::vector<int> fds;
};

TEST_F(Slots, AClientThatSendsNothingLosesItsSlot)
{
    // The idle time of 60 s is beyond the 10 s for which closedByServer waits, so a close seen
    // there can only come from the 0.3 s limit on the request head.
    auto server = start({.connections = 32, .idleSeconds = 60, .headerSeconds = 0.3});
    int silent = open("127.0.0.3", server->port());
    // Well before the kept-alive idle time: the request head was due from the connect.
    EXPECT_TRUE(closedByServer(silent));
    // Part of a request line is not a head: sending a few bytes must not keep the slot.
    int slow = open("127.0.0.3", server->port());
    ::send(slow, "GET / HT", 8, MSG_NOSIGNAL);
    EXPECT_TRUE(closedByServer(slow));
}

TEST_F(Slots, IdleStrangersGiveWayAndTheReceiverKeepsItsSlots)
{
    // Of 4 connections a quarter, 1, is kept back, which leaves strangers 3. Both time limits
    // exceed the 10 s receive timeout, so a close within it means that the connection was pushed
    // out.
    auto server = start({.connections = 4, .idleSeconds = 60, .headerSeconds = 30});
    // Three strangers fill what they may have (a quarter is kept for the receiver) and say nothing.
    int oldest = open("127.0.0.3", server->port());
    for (int i = 0; i < 2; ++i)
        open("127.0.0.3", server->port());
    // Lets the server take in the first three before the fourth arrives, so that their order and
    // idle times are settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A fourth stranger pushes out the longest-idle one instead of being refused.
    int fourth = open("127.0.0.3", server->port());
    EXPECT_EQ(statusOf(fourth, get(path, "bytes=0-0")), 206);
    EXPECT_TRUE(closedByServer(oldest));
    // The receiver still gets in.
    int receiver = open("127.0.0.2", server->port());
    EXPECT_EQ(statusOf(receiver, get(path, "bytes=0-0")), 206);
}

TEST_F(Slots, BusyStrangersCannotTakeTheReceiversSlots)
{
    auto server = start({.connections = 4, .idleSeconds = 60, .headerSeconds = 30});
    // Strangers that ask for the whole movie and stop reading hold their slots busy.
    for (int i = 0; i < 3; ++i) {
        int reader = open("127.0.0.3", server->port());
        // Reads just the status line and leaves the movie unread. The 200 also proves that the
        // server is already sending, so the slot counts as busy and not as idle.
        ASSERT_EQ(statusOf(reader, get(path)), 200);
    }
    int refused = open("127.0.0.3", server->port());
    // 0 stands for a close without an answer. The three strangers before it are busy, so none of
    // them can be pushed out for this one.
    EXPECT_EQ(statusOf(refused, get(path, "bytes=0-0")), 0);
    int receiver = open("127.0.0.2", server->port());
    EXPECT_EQ(statusOf(receiver, get(path, "bytes=0-0")), 206);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its answer done, it waits for the next
    // The receiver's own idle connection gives way to its next one once every slot is taken.
    int second = open("127.0.0.2", server->port());
    // Three busy strangers and the receiver's first connection fill the 4 slots. Only that first
    // one is idle, so it has to make room.
    EXPECT_EQ(statusOf(second, get(path, "bytes=1-1")), 206);
    EXPECT_TRUE(closedByServer(receiver));
}

TEST_F(MediaServerTest, LogsWhatTheClientSentEscaped)
{
    // Capturing starts before the request, so the line logged for it is among those checked.
    test::LogCapture log;
    auto answer = exchange(server->port(),
        "GET /nothing HTTP/1.1\r\nHost: x\r\nUser-Agent: Evil\x1b]0;owned\x07 \x9b" "2J\r\nRange: bytes=0-\x7f\r\n\r\n");
    // The odd bytes in the header values do not make the request malformed: it gets the usual 404
    // for an unknown path.
    EXPECT_EQ(answer.status, 404);
    bool found = false;
    for (const auto& line : log.lines()) {
        // Escape bytes must not reach the log raw, or a client could steer the terminal on which
        // the log is read.
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x9b'), std::string::npos) << line;
        found = found || line.find("agent=Evil\\x1b]0;owned\\x07 \\x9b2J") != std::string::npos;
        found = found && line.find("range=bytes=0-\\x7f") != std::string::npos;
    }
    EXPECT_TRUE(found);
}
