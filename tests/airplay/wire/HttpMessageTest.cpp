// The one message reader and writer, in every stack that uses it: bare-LF lines, header case,
// bodies by Content-Length, chunked or up to the end, pieces split anywhere, the limits that make
// a message a protocol error, Host on every request, and one deadline per whole message.
#include "airplay/wire/Connection.h"
#include "airplay/wire/ControlChannel.h"
#include "airplay/wire/HttpMessage.h"
#include "airplay/playback/EventChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace telvane::airplay {
namespace {

// Hands out the given bytes a few at a time, then the end of the stream.
class ScriptedStream final : public ByteStream {
public:
    ScriptedStream(std::string data, size_t step) : data_(std::move(data)), step_(step) {}
    bool sendAll(std::string_view data, Deadline) override
    {
        written.append(data);
        return true;
    }
    long receive(std::string& into, Deadline, bool& timedOut) override
    {
        timedOut = false;
        // At the end of the data n becomes 0, which is how a stream reports that the peer has
        // closed. timedOut stays false throughout.
        size_t n = std::min(step_, data_.size() - at_);
        into.append(data_, at_, n);
        at_ += n;
        return static_cast<long>(n);
    }
    void shutdown() override {}
    std::string written;

private:
    std::string data_;
    size_t step_;
    size_t at_ = 0;
};

// Reads a single message through a fresh stream and reader, so whatever follows it in wire is
// dropped unread.
HttpReader::Result readOne(const std::string& wire, size_t step, HttpReader::Kind kind = HttpReader::Kind::response,
    const HttpLimits& limits = {})
{
    ScriptedStream stream(wire, step);
    HttpReader reader;
    return reader.read(stream, kind, Deadline::in(5), limits);
}

TEST(HttpMessage, ReadsWhatReceiversSendInAnySplit)
{
    std::string wire = "HTTP/1.1 200 OK\nDate: Fri Dec 18 16:31:22 2026\r\ncontent-LENGTH: 5\r\n\r\nhello"
                       "\r\n"  // a stray line end between messages
                       "RTSP/1.0 470 Connection Authorization Required\r\nCSeq: 3\r\n\r\n"
                       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: PTTH/1.0\r\n\r\n"
                       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
                       "RTSP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // 1 and 7 cut lines and bodies at odd places; 4096 delivers all five messages in one receive.
    for (size_t step : {1u, 7u, 4096u}) {
        SCOPED_TRACE(step);
        ScriptedStream stream(wire, step);
        // One reader for the whole stream: it holds the bytes received ahead, which a new one
        // would lose.
        HttpReader reader;
        auto next = [&] { return reader.read(stream, HttpReader::Kind::response, Deadline::in(5)); };
        auto first = next();
        ASSERT_TRUE(first.message);
        EXPECT_EQ(first.message->status, 200);
        EXPECT_EQ(first.message->body, "hello");
        // Sent as content-LENGTH, so the lookup ignores case.
        EXPECT_EQ(first.message->header("Content-Length"), "5");
        auto second = next();
        ASSERT_TRUE(second.message);
        EXPECT_EQ(second.message->protocol, "RTSP/1.0");
        EXPECT_EQ(second.message->status, 470);
        EXPECT_EQ(second.message->reason, "Connection Authorization Required");
        auto upgraded = next();
        ASSERT_TRUE(upgraded.message);
        EXPECT_EQ(upgraded.message->status, 101);
        EXPECT_TRUE(upgraded.message->body.empty()) << "no length: no body";
        auto chunked = next();
        ASSERT_TRUE(chunked.message);
        EXPECT_EQ(chunked.message->body, "hello");
        auto last = next();
        ASSERT_TRUE(last.message);
        EXPECT_EQ(last.message->body, "ok");
        // A stream that ends between messages is closed, not malformed.
        EXPECT_EQ(next().failure, ReadFailure::closed);
    }
}

TEST(HttpMessage, ReadsRequestsOfBothProtocols)
{
    auto event = readOne("POST /event HTTP/1.1\nContent-Length: 0\n\n", 3, HttpReader::Kind::request);
    ASSERT_TRUE(event.message);
    EXPECT_EQ(event.message->method, "POST");
    EXPECT_EQ(event.message->path(), "/event");
    auto command = readOne("SET_PARAMETER /command RTSP/1.0\r\nCSeq: 41\r\n\r\n", 4096, HttpReader::Kind::request);
    ASSERT_TRUE(command.message);
    EXPECT_EQ(command.message->method, "SET_PARAMETER");
    EXPECT_EQ(command.message->protocol, "RTSP/1.0");
    EXPECT_EQ(command.message->header("cseq"), "41");
}

TEST(HttpMessage, ChunkedBodiesWithinTheSameLimits)
{
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The head above takes 47 bytes, so it fits the 64. The body limit counts decoded bytes: 5 + 5
    // is just allowed, 6 + 5 is not, and a chunk announced as B, 11, is refused before any of its
    // data has come.
    HttpLimits small{.headerBytes = 64, .bodyBytes = 10, .chunkLineBytes = 16};
    struct Case {
        const char* what;
        std::string wire;
        std::optional<std::string> body;  // none: refused with `failure`
        ReadFailure failure = ReadFailure::malformed;
    };
    // The chunk-size line is limited by its length, not its value: 17 zeros and a 1 mean a chunk
    // of 1 byte but make 18 characters against 16. Malformed, tooLarge and closed are kept apart,
    // so a body cut off by the peer is not reported as bad syntax.
    const Case cases[] = {
        {"one chunk", head + "4\r\nbody\r\n0\r\n\r\n", "body"},
        {"extensions, trailers", head + "5;name=v\r\nhello\r\n5\r\n worl\r\n0\r\nX-Trailer: 1\r\n\r\n", "hello worl"},
        {"bare LF and upper-case hex", head + "A\n0123456789\n0\n\n", "0123456789"},
        {"the coding in any case", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", "ok"},
        {"decoded body over the limit", head + "6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n", {}, ReadFailure::tooLarge},
        {"one chunk over the limit", head + "B\r\n", {}, ReadFailure::tooLarge},
        {"a size past 64 bits", head + "FFFFFFFFFFFFFFFFFFFF\r\n", {}, ReadFailure::tooLarge},
        {"a chunk-size line over the limit", head + std::string(17, '0') + "1\r\nx\r\n0\r\n\r\n", {},
            ReadFailure::tooLarge},
        {"a chunk-size line that never ends", head + std::string(100, '0'), {}, ReadFailure::tooLarge},
        {"trailers over the limit", head + "0\r\nX: " + std::string(80, 'a') + "\r\n\r\n", {}, ReadFailure::tooLarge},
        {"not hex", head + "zz\r\n", {}, ReadFailure::malformed},
        {"an empty size", head + "\r\nbody\r\n", {}, ReadFailure::malformed},
        {"no line end after the data", head + "4\r\nbodyX\r\n0\r\n\r\n", {}, ReadFailure::malformed},
        {"cut inside a chunk", head + "4\r\nbo", {}, ReadFailure::closed},
        {"another coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", {}, ReadFailure::malformed},
    };
    for (const auto& c : cases)
        for (size_t step : {1u, 4096u}) {
            SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(step));
            auto result = readOne(c.wire, step, HttpReader::Kind::response, small);
            if (c.body) {
                ASSERT_TRUE(result.message) << result.detail;
                EXPECT_EQ(result.message->body, *c.body);
            } else {
                EXPECT_FALSE(result.message);
                EXPECT_EQ(result.failure, c.failure) << result.detail;
            }
        }
}

TEST(HttpMessage, RefusesWhatItCannotTrust)
{
    struct Case {
        std::string wire;
        ReadFailure failure;
    };
    // These use the default limits. A length too big for 64 bits counts as tooLarge, like one
    // merely over the limit, and is refused without waiting for the body. Line ends before a
    // message are skipped but still counted, so a stream of nothing else cannot go on for ever.
    // Two lengths that differ are malformed, since the end of the body would be ambiguous.
    const Case cases[] = {
        {"HTTP/1.1 2x0 OK\r\n\r\n", ReadFailure::malformed},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n", ReadFailure::tooLarge},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", ReadFailure::tooLarge},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", ReadFailure::malformed},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", ReadFailure::malformed},
        {"HTTP/1.1 200 OK\r\nX-Long: " + std::string(17 * 1024, 'a') + "\r\n\r\n", ReadFailure::tooLarge},
        {std::string(17 * 1024, '\n'), ReadFailure::tooLarge},
        {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", ReadFailure::malformed},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", ReadFailure::closed},
    };
    for (const auto& c : cases) {
        auto result = readOne(c.wire, 4096);
        // Cut to 60 characters, as two of the wires run to 17 KB or more.
        EXPECT_FALSE(result.message) << c.wire.substr(0, 60);
        EXPECT_EQ(result.failure, c.failure) << c.wire.substr(0, 60);
    }
}

TEST(HttpMessage, WritesContentLengthOnceFromTheBody)
{
    HttpMessage request;
    request.method = "POST";
    request.target = "/feedback";
    request.protocol = "RTSP/1.0";
    // Framing headers set by the caller are left out of the message: the length is counted from
    // the body, here 0 and not 99, and a chunked coding would contradict it.
    request.with("CSeq", "2").with("Content-Length", "99").with("Transfer-Encoding", "chunked");
    EXPECT_EQ(request.wire(), "POST /feedback RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 0\r\n\r\n");
    HttpMessage answer;
    // No reason and no protocol are set, so the writer supplies OK from the status and HTTP/1.1 as
    // the protocol.
    answer.status = 200;
    answer.body = "ok";
    EXPECT_EQ(answer.wire(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

TEST(HttpMessage, DigestOverThePathWithoutQuery)
{
    auto parameters = parseAuthParameters("Digest realm=\"AirPlay\", nonce=\"4a1f\", opaque=x");
    EXPECT_EQ(parameters["realm"], "AirPlay");
    EXPECT_EQ(parameters["nonce"], "4a1f");
    // Values are accepted with and without quotes.
    EXPECT_EQ(parameters["opaque"], "x");
    // RFC 2617 without qop: MD5(MD5(user:realm:pw) ":" nonce ":" MD5(method ":" uri)).
    std::string header = digestAuthorization("AirPlay", "s3cret", "AirPlay", "4a1f", "POST", "/rate");
    // Compared as a whole, so order and quoting of the fields are fixed as well.
    EXPECT_EQ(header,
        "Digest username=\"AirPlay\", realm=\"AirPlay\", nonce=\"4a1f\", uri=\"/rate\", "
        "response=\"009ac3f792131d22c8d1b6f9ecdc92e7\"");
}

// A loopback peer for one connection: keeps the request head it got and answers with `answer`,
// `trickle` bytes at a time every `gap` (all at once when 0), until told to stop.
class LoopbackPeer {
public:
    // Binds to port 0, so the system picks a free one, read back through getsockname. The socket
    // already listens when the constructor returns, so a client can connect at once, even before
    // the thread reaches accept.
    explicit LoopbackPeer(std::string answer, std::chrono::milliseconds gap = {})
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        thread_ = std::thread([this, answer = std::move(answer), gap] {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            std::string got;
            char buffer[4096];
            while (got.find("\r\n\r\n") == std::string::npos && !stop_) {
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                got.append(buffer, static_cast<size_t>(n));
            }
            {
                // Stored before the first byte of the answer is sent, so a client that has its
                // answer finds the head complete.
                std::lock_guard guard(lock_);
                head_ = got.substr(0, got.find("\r\n\r\n"));
            }
            for (size_t at = 0; at < answer.size() && !stop_;) {
                size_t n = gap.count() ? 1 : answer.size();
                // MSG_NOSIGNAL turns a write to a client that has gone into an error; the default
                // SIGPIPE would end the whole test program.
                if (::send(fd, answer.data() + at, n, MSG_NOSIGNAL) <= 0)
                    break;
                at += n;
                if (gap.count())
                    std::this_thread::sleep_for(gap);
            }
            // Keeps the connection open after the answer until the client closes it, so a client
            // that expects more does not see the end of the stream.
            while (!stop_ && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(fd);
        });
    }
    ~LoopbackPeer()
    {
        // Set before the listener is shut down, so a thread woken from accept or between two
        // trickled bytes sees it and leaves. A recv on the accepted connection is not woken from
        // here and lasts until the client closes, so the client must be destroyed before its peer.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        // Joined before the listener is closed, so its descriptor cannot be reused while accept
        // still runs on it.
        thread_.join();
        ::close(listener_);
    }
    std::string head()
    {
        std::lock_guard guard(lock_);
        return head_;
    }
    Endpoint endpoint() const { return {"127.0.0.1", port}; }
    std::uint16_t port = 0;

private:
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::string head_;
    std::thread thread_;
};

// Each stack's one request, against a peer: true when it got an answer.
struct Stack {
    const char* name;
    // When there is no answer, each function checks that the cause was a timeout, so a false
    // stands for the deadline and not for another failure.
    std::function<bool(const Endpoint&, double seconds)> request;
};

std::vector<Stack> stacks()
{
    return {
        {"pairing connection",
            [](const Endpoint& at, double seconds) {
                // Connecting has its own fixed limit of 5; seconds covers only the exchange.
                auto c = pairing::Connection::open(at.host, at.port, 5);
                HttpMessage request;
                request.method = "POST";
                request.target = "/pair-pin-start";
                try {
                    c->exchange(request, seconds);
                    return true;
                } catch (const pairing::IoError& e) {
                    EXPECT_EQ(e.kind(), pairing::IoError::Kind::timedOut) << e.what();
                    return false;
                }
            }},
        {"control channel",
            [](const Endpoint& at, double seconds) {
                ControlChannel control(at, "SESSION");
                auto answer = control.request("GET", "/server-info", {}, {}, seconds);
                if (!answer.response) {
                    EXPECT_NE(answer.failure.find("timed out"), std::string::npos) << answer.failure;
                }
                return answer.response.has_value();
            }},
        {"event channel",
            [](const Endpoint& at, double seconds) {
                std::string error;
                auto events = EventChannel::open(at, "SESSION", seconds, [](const std::string&) {}, error);
                if (!events) {
                    EXPECT_EQ(error, "timed out");
                }
                return events != nullptr;
            }},
    };
}

TEST(HttpMessage, EveryRequestCarriesHost)
{
    for (const auto& stack : stacks()) {
        SCOPED_TRACE(stack.name);
        // One answer serves all three stacks: the upgrade is meant for the event channel, and the
        // other two take a 101 as an answer like any other.
        LoopbackPeer peer("HTTP/1.1 101 Switching Protocols\r\nUpgrade: PTTH/1.0\r\nConnection: Upgrade\r\n\r\n");
        EXPECT_TRUE(stack.request(peer.endpoint(), 5));
        std::string head = peer.head();
        // The line ends around it make sure that the whole header line matches, port included.
        EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(peer.port) + "\r\n"), std::string::npos) << head;
    }
}

TEST(HttpMessage, APeerThatTricklesCannotHoldAReadPastTheMessagesDeadline)
{
    // A byte every 50 ms never lets a single wait run out; only a deadline for the whole message
    // stops the read (the peer would take a minute to finish).
    std::string endless = "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(1200, 'a') + "\r\n\r\n";
    for (const auto& stack : stacks()) {
        SCOPED_TRACE(stack.name);
        LoopbackPeer peer(endless, std::chrono::milliseconds(50));
        // In 0.3 seconds about six bytes arrive, so each wait is short and still the read has to
        // fail.
        EXPECT_FALSE(stack.request(peer.endpoint(), 0.3));
    }
}

TEST(EventChannel, ADeeplyNestedEventIsRefusedAndTheNextOneRead)
{
    auto event = [](const std::string& plist) {
        return "POST /event HTTP/1.1\r\nContent-Type: text/x-apple-plist+xml\r\nContent-Length: "
            + std::to_string(plist.size()) + "\r\n\r\n" + plist;
    };
    std::string deep = "<plist>";  // 900 KB: within the body limit, far over the nesting one
    for (int i = 0; i < 60'000; ++i)
        deep += "<array>";
    deep += "<true/>";
    for (int i = 0; i < 60'000; ++i)
        deep += "</array>";
    deep += "</plist>";
    std::string playing = "<plist><dict><key>category</key><string>video</string><key>state</key>"
                          "<string>playing</string></dict></plist>";
    // Sent in one piece, so events may arrive together with the upgrade answer and must not be
    // lost with it.
    LoopbackPeer peer("HTTP/1.1 101 Switching Protocols\r\nUpgrade: PTTH/1.0\r\n\r\n" + event(deep) + event(playing));
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> states;
    std::string error;
    // Declared after the lock, the condition and the list its handler uses, so it is destroyed
    // before them.
    auto events = EventChannel::open(peer.endpoint(), "SESSION", 5,
        [&](const std::string& state) {
            std::lock_guard guard(lock);
            states.push_back(state);
            changed.notify_all();
        },
        error);
    ASSERT_TRUE(events) << error;
    // Released before events is destroyed, so a handler waiting for the lock can finish.
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return !states.empty(); }));
    // One state only: the nested event was dropped without a report and the channel stayed open.
    EXPECT_EQ(states, std::vector<std::string>{"playing"});
}

TEST(HttpMessage, AWriteToAPeerThatNeverReadsEndsAtItsDeadline)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Socket socket(pair[0]);  // blocking, as an accepted socket may be
    // 64 MB is far more than the socket buffers hold, so the write has to wait for a reader that
    // never comes.
    std::string big(64 * 1024 * 1024, 'x');
    EXPECT_FALSE(socket.sendAll(big, Deadline::in(0.2)));
    ::close(pair[1]);
}

}  // namespace
}  // namespace telvane::airplay
