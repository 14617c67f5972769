// The media server: range answers, the accept loop and one thread per connection.
#include "airplay/playback/MediaServer.h"

#include "airplay/playback/LiveStream.h"
#include "airplay/wire/HttpMessage.h"
#include "airplay/wire/Socket.h"
#include "support/Threads.h"
#include "support/Diagnostics.h"
#include "support/Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvane::airplay {

namespace {

// Serves registered files and live streams over HTTP/1.1 at URLs that carry a random token.
// Registration puts an object in a table under a fresh token; the acceptor thread gives each
// admitted connection a thread in serve(), which reads requests, looks up the token and sends the
// whole body or a byte range. The tables, the connection list and the preferred hosts share lock_,
// which is not held while an answer is sent. Shared pointers keep an object alive for an answer
// under way after unregister(). Shutdown ends the acceptor first, then the connection threads.
std::optional<std::uint64_t> number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12x" stops early, "-5" and "+5" do not parse, and a value
    // beyond 64 bits reports an error. Each gives no number.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Nanoseconds on the monotonic clock, so the waiting times makeRoomFor() compares are not upset by
// a change of the system time.
std::int64_t steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// 16 random bytes become 32 lowercase hex digits, the form tokenAndName() demands; byte 0xA7 adds
// "a7". An empty result means the random source failed, and callers must not register anything
// under it.
std::string randomToken()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += hex[byte >> 4];
        token += hex[byte & 15];
    }
    return token;
}

// "/<32 hex>/<name>" split in token and name (a query dropped); empty for any other path,
// and for names that climb out ("..") or are empty.
std::pair<std::string, std::string> tokenAndName(std::string_view path)
{
    if (auto query = path.find('?'); query != std::string_view::npos)
        path = path.substr(0, query);
    // The shortest valid path has 35 characters: a slash, 32 digits, a slash and one character of
    // name. Checking the size first makes the reads at 0 and 33, and the cut at 34, stay in range.
    if (path.size() < 1 + 32 + 2 || path[0] != '/' || path[33] != '/')
        return {};
    std::string_view token = path.substr(1, 32);
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return {};
    std::string_view name = path.substr(34);
    // Two dots are refused anywhere in the name, so "a..b" fails as well as "../b".
    if (name.empty() || name.find("..") != std::string_view::npos || name.front() == '/')
        return {};
    return {std::string(token), std::string(name)};
}

// The token of "/<32 hex>/media.mp4"; empty for any other path.
std::string tokenOf(std::string_view path)
{
    auto [token, name] = tokenAndName(path);
    return name == "media.mp4" ? token : std::string();
}

}  // namespace

// Turns a Range header into the bytes to send, both ends included. A header that is absent,
// malformed or asks for several ranges gives the whole body; only a well-formed range with nothing
// to send is unsatisfiable.
RangeAnswer answerRange(std::optional<std::string_view> range, std::uint64_t size)
{
    RangeAnswer whole;
    if (!range)
        return whole;
    std::string_view spec = Text::trim(*range);
    if (!spec.starts_with("bytes="))
        return whole;
    spec.remove_prefix(6);
    spec = Text::trim(spec);
    if (spec.find(',') != std::string_view::npos)
        return whole;
    auto dash = spec.find('-');
    if (dash == std::string_view::npos)
        return whole;
    auto firstText = Text::trim(spec.substr(0, dash));
    auto lastText = Text::trim(spec.substr(dash + 1));
    // No first number means a suffix, the last N bytes. For 1000 bytes, "bytes=-200" gives 800 to
    // 999, and "bytes=-5000" is cut to 0 to 999.
    if (firstText.empty()) {
        auto suffix = number(lastText);
        if (!suffix)
            return whole;
        // An empty body has to leave here, or size - 1 below would wrap round.
        if (*suffix == 0 || size == 0)
            return {RangeAnswer::Kind::unsatisfiable};
        return {RangeAnswer::Kind::partial, size > *suffix ? size - *suffix : 0, size - 1};
    }
    auto first = number(firstText);
    if (!first)
        return whole;
    std::optional<std::uint64_t> last;
    if (!lastText.empty()) {
        last = number(lastText);
        // Tested before the size, so a reversed range such as "bytes=2000-1500" of a 1000-byte
        // body is ignored as malformed and not answered as unsatisfiable.
        if (!last || *last < *first)
            return whole;
    }
    // With size 0 this holds for every first byte, which also keeps size - 1 from wrapping round
    // in the return below.
    if (*first >= size)
        return {RangeAnswer::Kind::unsatisfiable};
    // An end beyond the body is cut: "bytes=900-2000" of 1000 bytes becomes 900 to 999, and
    // "bytes=900-" gives the same.
    return {RangeAnswer::Kind::partial, *first, last ? std::min(*last, size - 1) : size - 1};
}

// Runs when the last holder lets go, be it the table or a connection still sending, so
// unregister() cannot close a descriptor in the middle of a transfer. The test covers an entry
// whose open failed.
MediaServer::File::~File()
{
    if (fd >= 0)
        ::close(fd);
}

std::unique_ptr<MediaServer> MediaServer::start(const std::string& address, std::string& error, std::uint16_t port)
{
    return start(address, error, port, Limits{});
}

std::unique_ptr<MediaServer> MediaServer::start(const std::string& address, std::string& error, std::uint16_t port,
    Limits limits)
{
    // sendfile() has no MSG_NOSIGNAL: a reader that goes away would otherwise end the process.
    static const bool ignored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
    addrinfo hints{};
    // Numeric only: a host name is refused here and no name lookup can block the start.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string portText = std::to_string(port);
    if (::getaddrinfo(address.c_str(), portText.c_str(), &hints, &found) != 0 || !found) {
        error = "not a local address: " + address;
        return nullptr;
    }
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
        // The message is built before the cleanup calls, which may change errno.
        error = std::string("cannot listen on ") + address + ": " + std::strerror(errno);
        ::freeaddrinfo(found);
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    ::freeaddrinfo(found);
    // With port 0 the system picks the port, so the real one is read back from the socket for use
    // in URLs. The wrapper gets a duplicate; fd itself goes on to the server.
    Socket probe(::dup(fd));
    auto local = probe.local();
    std::uint16_t bound = local ? local->port : port;
    return std::unique_ptr<MediaServer>(new MediaServer(fd, address, bound, limits));
}

MediaServer::MediaServer(int listenFd, std::string address, std::uint16_t port, Limits limits)
    : listenFd_(listenFd),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      address_(std::move(address)),
      port_(port),
      limits_(limits)
{
    // Started in the body, after the members are set up, because acceptLoop() uses the descriptors
    // and limits at once from its own thread.
    acceptor_ = startThread([this] { acceptLoop(); });
}

MediaServer::~MediaServer()
{
    // The flag is set before the wake-up, so the acceptor sees it when poll() returns. Nothing
    // reads the eventfd, so it stays readable and the wake-up cannot be missed. After the join no
    // connection can be added.
    stopping_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    acceptor_.join();
    {
        // Shutting the sockets down wakes threads blocked in poll() on them or in a send.
        std::lock_guard guard(lock_);
        for (auto& connection : connections_)
            ::shutdown(connection.fd, SHUT_RDWR);
    }
    // Joined without lock_, since a connection thread may still need it in find() or findStream().
    // The list no longer changes, as the acceptor was its only editor.
    for (auto& connection : connections_)
        connection.thread.join();
    // Closed only after the joins: a descriptor number freed earlier could be reused while a
    // thread still works with it.
    for (auto& connection : connections_)
        ::close(connection.fd);
    ::close(listenFd_);
    ::close(wakeFd_);
}

std::string MediaServer::registerFile(const std::filesystem::path& file, std::string& error)
{
    auto entry = std::make_shared<File>();
    entry->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (entry->fd < 0 || ::fstat(entry->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot open " + file.string() + (entry->fd < 0 ? std::string(": ") + std::strerror(errno) : "");
        return {};
    }
    // Size and tag are fixed at registration and serve every later answer. If the file shrinks
    // afterwards, sendFile() falls short and serve() ends the connection.
    entry->size = static_cast<std::uint64_t>(info.st_size);
    // The quotes belong to the tag, as If-Range is compared with the whole string. A 1000-byte
    // file modified at second 1700000000 gets "1000-1700000000".
    entry->etag = "\"" + std::to_string(info.st_size) + "-" + std::to_string(info.st_mtim.tv_sec) + "\"";
    std::string token = randomToken();
    if (token.empty()) {
        error = "no random numbers for a token";
        return {};
    }
    {
        std::lock_guard guard(lock_);
        files_[token] = entry;
    }
    return urlFor(token, "media.mp4");
}

std::string MediaServer::registerStream(std::shared_ptr<LiveStream> stream, std::string& error)
{
    std::string token = randomToken();
    if (token.empty() || !stream) {
        error = stream ? "no random numbers for a token" : "no stream";
        return {};
    }
    {
        std::lock_guard guard(lock_);
        // The server becomes an owner here: the stream, and with it its encoder, lives at least
        // until unregister() or the end of the server.
        streams_[token] = std::move(stream);
    }
    return urlFor(token, "master.m3u8");
}

std::string MediaServer::urlFor(const std::string& token, const std::string& name) const
{
    // A link-local IPv6 address keeps its scope in the URL, escaped as URLs want it.
    std::string host = Endpoint{address_, port_}.text();
    // The percent sign before an IPv6 scope would itself read as the start of an escape: "%eth0"
    // becomes "%25eth0".
    if (auto percent = host.find('%'); percent != std::string::npos)
        host.replace(percent, 1, "%25");
    return "http://" + host + "/" + token + "/" + name;
}

void MediaServer::unregister(const std::string& url)
{
    // Looks for the first slash after "://", where the path starts. A URL of another form yields
    // an empty token, which matches no entry, so the call does nothing.
    auto slash = url.find('/', url.find("://") + 3);
    std::string token = slash == std::string::npos ? std::string() : tokenAndName(url.substr(slash)).first;
    // Declared before the guard so that it is destroyed after the lock is released. If this was
    // the last owner, the stream's destructor waits for its encoder, and holding lock_ through
    // that would stall other requests.
    std::shared_ptr<LiveStream> stream;
    std::lock_guard guard(lock_);
    files_.erase(token);
    if (auto found = streams_.find(token); found != streams_.end()) {
        stream = std::move(found->second);
        streams_.erase(found);
    }
}

std::shared_ptr<LiveStream> MediaServer::findStream(std::string_view token)
{
    std::lock_guard guard(lock_);
    auto found = streams_.find(token);
    return found == streams_.end() ? nullptr : found->second;
}

std::shared_ptr<MediaServer::File> MediaServer::find(std::string_view token)
{
    std::lock_guard guard(lock_);
    auto found = files_.find(token);
    return found == files_.end() ? nullptr : found->second;
}

void MediaServer::reapFinished()
{
    // Finished connections move to a local list under the lock and are joined outside it. Splicing
    // moves the list nodes without copying them, so the pointers their threads hold into them stay
    // valid.
    std::list<Connection> finished;
    {
        std::lock_guard guard(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Taken before the splice, after which the iterator would walk the other list.
            auto next = std::next(it);
            if (it->done)
                finished.splice(finished.end(), connections_, it);
            it = next;
        }
    }
    for (auto& connection : finished) {
        connection.thread.join();
        ::close(connection.fd);
    }
}

void MediaServer::acceptLoop()
{
    while (!stopping_) {
        pollfd entries[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // The timeout of one second lets finished threads be reaped even when nobody connects. An
        // interrupted poll() goes round again; another error ends accepting.
        if (::poll(entries, 2, 1000) < 0 && errno != EINTR)
            break;
        reapFinished();
        if (stopping_ || !(entries[0].revents & POLLIN))
            continue;
        sockaddr_storage from{};
        socklen_t fromSize = sizeof from;
        int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &fromSize, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        char hostText[NI_MAXHOST] = "?";
        ::getnameinfo(reinterpret_cast<sockaddr*>(&from), fromSize, hostText, sizeof hostText, nullptr, 0, NI_NUMERICHOST);
        // Held from the admission check until the thread is stored, so that the count
        // makeRoomFor() relies on and the new entry belong together.
        std::lock_guard guard(lock_);
        // Decided once, at accept: naming a host later does not change the connections it already
        // has.
        bool preferred = preferred_.count(std::string_view(hostText)) > 0;
        if (!makeRoomFor(preferred)) {
            logger().notice(std::string("media: too many connections; refused one from ") + hostText);
            ::close(fd);
            continue;
        }
        auto& connection = connections_.emplace_back();
        connection.fd = fd;
        connection.host = hostText;
        connection.preferred = preferred;
        // Set before the thread starts, so a client that connects and says nothing already counts
        // as waiting and can be dropped.
        connection.waitingSince = steadyNow();
        // The thread keeps pointers into the list node, which stay valid because nodes do not
        // move. It sets done as its last act; reapFinished() joins and closes only after that.
        connection.thread = startThread([this, fd, done = &connection.done, waiting = &connection.waitingSince] {
            serve(fd, *waiting);
            // The peer learns of the end now; the descriptor is closed when the thread is reaped.
            ::shutdown(fd, SHUT_RDWR);
            *done = true;
        });
    }
}

// The host must be spelled as the numeric text getnameinfo() gives for a peer, since acceptLoop()
// compares the strings.
void MediaServer::preferClient(const std::string& host)
{
    std::lock_guard guard(lock_);
    preferred_.insert(host);
}

// Decides whether one more connection may enter, dropping an idle one if need be. The caller must
// hold lock_. False means every candidate is busy and the newcomer has to be refused.
bool MediaServer::makeRoomFor(bool preferred)
{
    // A quarter of the slots only the receiver may take, once one is named.
    int kept = preferred_.empty() ? 0 : limits_.connections / 4;
    int total = 0, others = 0;
    // Dropped and finished connections stay in the list until they are reaped but no longer take
    // up a slot.
    for (const auto& connection : connections_)
        if (!connection.dropped && !connection.done) {
            ++total;
            others += connection.preferred ? 0 : 1;
        }
    bool fits = total < limits_.connections && (preferred || others < limits_.connections - kept);
    if (fits)
        return true;
    // Free a slot of the kind that is short: one of another host for a newcomer from elsewhere,
    // another host's before the receiver's own for the receiver. The longest waiting goes.
    Connection* victim = nullptr;
    // The first pass looks at other hosts' connections, the second at preferred ones. Only a
    // preferred newcomer reaches the second, so a stranger cannot push out the receiver.
    for (bool ofOthers : {true, false}) {
        if (!ofOthers && !preferred)
            break;
        for (auto& connection : connections_) {
            // A negative value marks a connection that is serving a request; those are never
            // dropped.
            std::int64_t since = connection.waitingSince;
            if (connection.dropped || connection.done || since < 0 || connection.preferred == ofOthers)
                continue;
            if (!victim || since < victim->waitingSince)
                victim = &connection;
        }
        if (victim)
            break;
    }
    if (!victim)
        return false;
    logger().notice("media: dropped an idle connection from " + victim->host + " to make room");
    // Marked at once so the next count leaves it out. The shutdown makes its thread return, and
    // reapFinished() closes the descriptor later.
    victim->dropped = true;
    ::shutdown(victim->fd, SHUT_RDWR);
    return true;
}

namespace {

// Sends `count` bytes of `fd` from `first`; the bytes sent.
std::uint64_t sendFile(int socket, int fd, std::uint64_t first, std::uint64_t count, double stalledSeconds,
    const std::atomic<bool>& stopping)
{
    std::uint64_t sent = 0;
    off_t offset = static_cast<off_t>(first);
    while (sent < count && !stopping) {
        // The explicit offset leaves the descriptor's own position alone, so connections can send
        // from one shared descriptor at once. Pieces of at most 1 MiB bring the loop back to the
        // stop flag.
        ssize_t wrote = ::sendfile(socket, fd, &offset, std::min<std::uint64_t>(count - sent, 1 << 20));
        if (wrote > 0) {
            sent += static_cast<std::uint64_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd entry{socket, POLLOUT, 0};
            // The time limit covers one wait for room in the socket, not the whole transfer: a
            // slow reader that keeps taking bytes may go on for as long as it needs.
            int ready = ::poll(&entry, 1, static_cast<int>(stalledSeconds * 1000));
            if (ready > 0 && !(entry.revents & (POLLERR | POLLHUP | POLLNVAL)))
                continue;
        }
        break;  // the reader went away, stalled, or the file shrank
    }
    return sent;
}

// Whether the peer has closed its end or the connection broke (it sends nothing while it waits).
bool peerGone(int socket)
{
    // A zero timeout only looks. POLLRDHUP has to be asked for, while the other three are reported
    // in any case.
    pollfd entry{socket, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLERR | POLLHUP | POLLNVAL));
}

}  // namespace

bool MediaServer::serveStream(Socket& socket, LiveStream& stream, std::string_view name, bool head,
    std::optional<std::string_view> range, const std::string& logLine)
{
    // Held in slices, so that a server that stops or a receiver that gives up ends the wait.
    auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limits_.holdSeconds));
    std::optional<LiveStream::Body> body;
    auto began = std::chrono::steady_clock::now();
    while (!body && !stopping_) {
        auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(250));
        body = stream.fetch(name, slice);
        // A return without a body before the slice is over means an unknown name or a stopped
        // stream, so asking again would not help. Otherwise the loop goes on until the deadline or
        // until the receiver has left.
        if (body || std::chrono::steady_clock::now() < slice || slice >= deadline || peerGone(socket.fd()))
            break;
    }
    double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!body) {
        logger().notice(logLine + " unanswered after " + std::to_string(static_cast<int>(held)) + " s");
        // Nothing has been sent at this point; false makes serve() end the connection, which is
        // the receiver's only answer.
        return false;
    }
    int fd = -1;
    std::uint64_t size = 0;
    if (body->text) {
        size = body->text->size();
    } else {
        // Opened before the size is read, so both belong to the same file. An open segment stays
        // readable even if join() removes it from the folder during the answer.
        fd = ::open(body->file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            if (fd >= 0)
                ::close(fd);
            logger().notice(logLine + " cannot open " + body->file.string());
            return false;
        }
        size = static_cast<std::uint64_t>(info.st_size);
    }
    // HEAD ignores the range and reports the length of the whole body.
    RangeAnswer answer = head ? RangeAnswer{} : answerRange(range, size);
    // A range of everything ("bytes=0-", what players send) is the whole body.
    if (answer.kind == RangeAnswer::Kind::partial && answer.first == 0 && answer.last + 1 == size)
        answer = {};
    std::string response;
    std::uint64_t first = 0, count = size;
    int status = 200;
    if (answer.kind == RangeAnswer::Kind::unsatisfiable) {
        status = 416;
        count = 0;
        response = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size)
            + "\r\nContent-Length: 0\r\n\r\n";
    } else {
        if (answer.kind == RangeAnswer::Kind::partial) {
            status = 206;
            first = answer.first;
            // Both ends are included, hence the one: bytes 800 to 999 are 200 bytes.
            count = answer.last - answer.first + 1;
            response = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(answer.first) + "-"
                + std::to_string(answer.last) + "/" + std::to_string(size) + "\r\n";
        } else {
            response = "HTTP/1.1 200 OK\r\n";
        }
        response += "Content-Type: " + body->contentType + "\r\nAccept-Ranges: bytes\r\n";
        if (body->contentType == "application/vnd.apple.mpegurl")
            response += "Cache-Control: no-cache\r\n";
        response += "Content-Length: " + std::to_string(count) + "\r\n\r\n";
    }
    if (!head && status != 416 && body->text)
        response += body->text->substr(first, count);
    bool sentHead = socket.sendAll(response, Deadline::in(limits_.stalledSeconds));
    std::uint64_t sent = 0;
    // Text already went out with the headers in one send, so its count is simply taken over; only
    // a file still has to be sent.
    if (sentHead && !head && status != 416)
        sent = body->text ? count : sendFile(socket.fd(), fd, first, count, limits_.stalledSeconds, stopping_);
    if (fd >= 0)
        ::close(fd);
    logger().notice(logLine + " status=" + std::to_string(status) + " bytes=" + std::to_string(sentHead ? sent : 0)
        + " held=" + std::to_string(static_cast<int>(held)));
    // False after a short body: the receiver still expects the promised bytes and would take a
    // following answer for the rest of them. HEAD and 416 promise no body, so 0 is right for them.
    return sentHead && sent == (head || status == 416 ? 0 : count);
}

// Called on a connection's own thread.
void MediaServer::serve(int fd, std::atomic<std::int64_t>& waitingSince)
{
    // The socket is closed by the owner after the thread ends, so a borrowed wrapper.
    Socket socket(::dup(fd));
    std::string peer = socket.peer() ? socket.peer()->host : "?";
    HttpReader reader;
    HttpLimits limits{limits_.headerBytes, 0};
    // The first request head is due within headerSeconds of the connect, silence included.
    bool firstRequest = true;
    while (!stopping_) {
        // From here until a request has been read, the connection is a candidate for
        // makeRoomFor().
        if (!firstRequest)
            waitingSince = steadyNow();  // the first wait counts from the accept
        Deadline headDue = Deadline::in(limits_.headerSeconds);
        // Bytes of a further request may already be in the reader. Polling the socket would then
        // wait for data that has already arrived.
        if (!reader.hasBufferedBytes()) {
            pollfd entry{socket.fd(), POLLIN, 0};
            int wait = firstRequest ? headDue.pollTimeout() : static_cast<int>(limits_.idleSeconds * 1000);
            if (::poll(&entry, 1, wait) <= 0)
                return;
            // A kept connection may idle first, so the time for the headers starts with its first
            // byte. On the first request the silence has already used up part of it.
            if (!firstRequest)
                headDue = Deadline::in(limits_.headerSeconds);
        }
        firstRequest = false;
        auto result = reader.read(socket, HttpReader::Kind::request, headDue, limits);
        // Busy from now on: makeRoomFor() passes this connection over until the next wait.
        waitingSince = -1;
        if (!result.message) {
            if (result.failure == ReadFailure::malformed || result.failure == ReadFailure::tooLarge) {
                logger().notice("media: " + peer + " sent a bad request (" + describe(result.failure) + ")");
                socket.sendAll("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                    Deadline::in(5));
            }
            return;
        }
        const HttpMessage& request = *result.message;
        auto connectionHeader = request.header("connection");
        bool close = connectionHeader && (*connectionHeader == "close" || *connectionHeader == "Close");
        auto [anyToken, name] = tokenAndName(request.path());
        auto stream = anyToken.empty() ? nullptr : findStream(anyToken);
        // Stream tokens go with any name, which fetch() judges; a file token counts only with
        // "media.mp4". The log shows just the first 8 digits of it.
        std::string token = stream ? anyToken : tokenOf(request.path());
        auto range = request.header("range");
        // What the client sent is escaped: any host may send anything.
        std::string logLine = "media: " + peer + " " + Text::printable(request.method) + " " +
            (token.empty() ? "-" : token.substr(0, 8)) + " range=" + Text::printable(range.value_or("-"));
        std::string agent = Text::printable(request.header("user-agent").value_or("-"));

        if (request.method != "GET" && request.method != "HEAD") {
            socket.sendAll("HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\n\r\n",
                Deadline::in(limits_.stalledSeconds));
            logger().notice(logLine + " status=405 bytes=0 agent=" + agent);
            if (close)
                return;
            continue;
        }
        if (stream) {
            // False means the answer was cut short or never given, so the connection cannot carry
            // another request.
            if (!serveStream(socket, *stream, name, request.method == "HEAD", range, logLine + " " + Text::printable(name)) || close)
                return;
            continue;
        }
        auto file = token.empty() ? nullptr : find(token);
        if (!file) {
            socket.sendAll("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", Deadline::in(limits_.stalledSeconds));
            logger().notice(logLine + " status=404 bytes=0 agent=" + agent);
            if (close)
                return;
            continue;
        }
        bool head = request.method == "HEAD";
        RangeAnswer answer;
        if (!head) {
            auto ifRange = request.header("if-range");
            // If-Range asks for a part only if the file is still the one the client knows. With
            // another tag the range is ignored and the whole file goes out with status 200.
            if (!ifRange || *ifRange == file->etag)
                answer = answerRange(range, file->size);
        }
        std::string response;
        std::uint64_t first = 0, count = file->size;
        if (answer.kind == RangeAnswer::Kind::unsatisfiable) {
            response = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(file->size)
                + "\r\nContent-Length: 0\r\n\r\n";
            count = 0;
        } else {
            if (answer.kind == RangeAnswer::Kind::partial) {
                first = answer.first;
                count = answer.last - answer.first + 1;
                response = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(answer.first) + "-"
                    + std::to_string(answer.last) + "/" + std::to_string(file->size) + "\r\n";
            } else {
                response = "HTTP/1.1 200 OK\r\n";
            }
            response += "Content-Type: video/mp4\r\nAccept-Ranges: bytes\r\nETag: " + file->etag
                + "\r\nContent-Length: " + std::to_string(count) + "\r\n\r\n";
        }
        int status = answer.kind == RangeAnswer::Kind::unsatisfiable ? 416
            : answer.kind == RangeAnswer::Kind::partial             ? 206
                                                                     : 200;
        if (!socket.sendAll(response, Deadline::in(limits_.stalledSeconds)))
            return;
        std::uint64_t sent = 0;
        if (!head && status != 416)
            sent = sendFile(socket.fd(), file->fd, first, count, limits_.stalledSeconds, stopping_);
        logger().notice(logLine + " status=" + std::to_string(status) + " bytes=" + std::to_string(sent) + " agent="
            + agent);
        // As with streams, a body shorter than its Content-Length leaves the connection unusable,
        // so it ends here; otherwise the loop takes the next request.
        if (sent < (head || status == 416 ? 0 : count) || close)
            return;
    }
}

}  // namespace telvane::airplay
