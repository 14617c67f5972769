// The receiver double: its own small HTTP reading and writing, plists with libplist.
#include "common/ReceiverDouble.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <plist/plist.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvane::test {

namespace {

// Plays an AirPlay receiver on a loopback port for tests. One thread accepts, a thread per
// connection reads requests and answers them, and a further thread watches for the end of the
// movie. Requests change one shared playback state under lock_; a change of state goes out as a
// POST /event on the connections that sent /reverse. A /play can start a fetcher thread that reads
// the movie over HTTP before playback begins. In serve, busy_ is taken before lock_, and the
// methods ending in Locked need lock_ held by their caller. What was seen collects in observed_,
// which tests copy out.
struct Message {
    std::string first;  // request or status line
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    // An absent header gives the same empty string as an empty one. Ask with a lower-case name,
    // since the parser stores its keys that way.
    std::string header(const std::string& name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

std::string lower(std::string text)
{
    // tolower is undefined for negative values, so a char above 127 has to go through unsigned
    // char first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads one message; `buffer` keeps what follows. False on EOF, error or timeout.
bool readMessage(int fd, std::string& buffer, Message& message, int timeoutMs, bool bodyless = false)
{
    // Each pass looks in the buffer before it reads the socket, so a message left over from an
    // earlier read is returned at once.
    for (;;) {
        auto end = buffer.find("\r\n\r\n");
        std::size_t skip = 4;
        auto bare = buffer.find("\n\n");
        // The head ends at whichever blank line comes first, CRLF or bare LF. Without the
        // comparison, a bare-LF head followed by a body holding "\r\n\r\n" would swallow part of
        // that body.
        if (bare != std::string::npos && (end == std::string::npos || bare < end)) {
            end = bare;
            skip = 2;
        }
        if (end != std::string::npos) {
            std::string head = buffer.substr(0, end);
            std::size_t bodyStart = end + skip;
            message = {};
            std::size_t at = 0;
            bool first = true;
            // The test is <= so that an empty head still gets one pass and sets an empty first
            // line.
            while (at <= head.size()) {
                auto newline = head.find('\n', at);
                std::string line = head.substr(at, newline == std::string::npos ? std::string::npos : newline - at);
                // Lines are split at LF and a CR is dropped if there is one, so a head that mixes
                // both line ends, as response() writes, parses too.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (first)
                    message.first = line;
                else if (auto colon = line.find(':'); colon != std::string::npos) {
                    std::string value = line.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ')
                        value.erase(0, 1);
                    // A repeated header replaces the earlier one: the last value counts.
                    message.headers[lower(line.substr(0, colon))] = value;
                }
                first = false;
                if (newline == std::string::npos)
                    break;
                at = newline + 1;
            }
            // No Content-Length reads as 0, so no body is awaited. `bodyless` is for callers that
            // want the head alone: a HEAD answer names a length that never follows, and the
            // fetcher counts a GET body itself.
            std::size_t length = bodyless ? 0 : std::strtoul(message.header("content-length").c_str(), nullptr, 10);
            while (buffer.size() < bodyStart + length) {
                // The timeout starts again at each wait, so it limits silence on the connection
                // and not the time for the whole message.
                pollfd entry{fd, POLLIN, 0};
                if (::poll(&entry, 1, timeoutMs) <= 0)
                    return false;
                char chunk[8192];
                ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0)
                    return false;
                buffer.append(chunk, static_cast<size_t>(got));
            }
            message.body = buffer.substr(bodyStart, length);
            // Only this message is removed. With the body starting at 120 and 30 bytes long, 150
            // bytes go and the next request, if already read, stays for the next call.
            buffer.erase(0, bodyStart + length);
            return true;
        }
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0)
            return false;
        char chunk[8192];
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(got));
    }
}

bool sendAll(int fd, const std::string& data)
{
    std::size_t at = 0;
    while (at < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into a false return; without it SIGPIPE could end the test process.
        ssize_t sent = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        at += static_cast<size_t>(sent);
    }
    return true;
}

// Kodi's habits: a bare-LF status line and an asctime Date.
std::string response(int status, const std::string& reason, const std::string& body = {},
    const std::string& extra = {}, const std::string& contentType = {})
{
    std::time_t now = std::time(nullptr);
    char date[64];
    std::tm parts{};
    gmtime_r(&now, &parts);
    std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &parts);
    // `extra` is pasted in as it is, so each header in it must bring its own CRLF.
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\nDate: " + date + "\r\n" + extra;
    if (!contentType.empty())
        text += "Content-Type: " + contentType + "\r\n";
    // The length is written even for an empty body, as 0, so the sender knows on a connection that
    // stays open that the answer is complete.
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Gives lower-case hex, since the digest scheme hashes the text form of the inner hashes again and
// the letter case changes the result.
std::string md5(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    // Two digits and the terminating NUL.
    char hex[3];
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

// Splits an Authorization header into its fields: `Digest realm="AirPlay", nc=1` gives realm ->
// AirPlay and nc -> 1. A missing header or another scheme gives an empty map, which serve takes as
// "no attempt made".
std::map<std::string, std::string> digestFields(std::string header)
{
    std::map<std::string, std::string> fields;
    if (header.rfind("Digest ", 0) != 0)
        return fields;
    header.erase(0, 7);
    std::size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ','))
            ++at;
        auto equals = header.find('=', at);
        if (equals == std::string::npos)
            break;
        std::string name = header.substr(at, equals - at);
        at = equals + 1;
        std::string value;
        // A quoted value runs to its closing quote, so a comma inside it does not end the field.
        if (at < header.size() && header[at] == '"') {
            auto close = header.find('"', at + 1);
            value = header.substr(at + 1, close - at - 1);
            at = close == std::string::npos ? header.size() : close + 1;
        } else {
            auto comma = header.find(',', at);
            value = header.substr(at, comma - at);
            at = comma == std::string::npos ? header.size() : comma;
        }
        fields[name] = value;
    }
    return fields;
}

// Lets a test see which plist type the sender chose for each /play key, because a real and an
// integer of the same value are not treated alike below.
std::string plistTypeName(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: return "string";
    case PLIST_REAL: return "real";
    case PLIST_UINT: return "integer";
    case PLIST_BOOLEAN: return "bool";
    default: return "other";
    }
}

// 60 becomes "60.000000".
std::string sixDecimals(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// The caller owns the descriptor and closes it; -1 means that no connection was made.
int connectTo(const std::string& host, int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    // After five silent seconds recv fails. Otherwise a media server that never answers would hang
    // the fetcher, and with it the destructor that joins it.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Binds to port 0, so the kernel picks a free port and several doubles can run side by side. The
// threads start last, when the port is known and the socket listens.
ReceiverDouble::ReceiverDouble(Knobs knobs) : knobs_(knobs)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listenFd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    // The port the kernel chose, read back through getsockname.
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
    // The natural end: the movie runs out.
    clock_ = std::thread([this] {
        while (!stopping_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard guard(lock_);
            // ready_ matters here: while the movie still loads the position stands at its start
            // value, and the end must not be judged from that.
            if (loaded_ && ready_ && rate_ > 0 && positionLocked() >= duration_)
                unloadLocked();
        }
    });
}

ReceiverDouble::~ReceiverDouble()
{
    // Set before any socket is shut, so that serve threads woken by the shutdown return without
    // counting a disconnect or sending a "stopped" event.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    // The acceptor goes first: after this join nothing adds to connections_, so the loops below
    // see them all.
    acceptor_.join();
    clock_.join();
    {
        // The shutdowns wake threads blocked on their sockets. The lock is let go before the
        // joins, because serve takes it on its way out and would otherwise deadlock with this
        // thread.
        std::lock_guard guard(lock_);
        for (auto& connection : connections_)
            ::shutdown(connection.fd, SHUT_RDWR);
    }
    for (auto& connection : connections_) {
        // Closed only after the join, so the descriptor number cannot be given to another socket
        // while the thread still uses it.
        connection.thread.join();
        ::close(connection.fd);
    }
    // Fetchers come after the connections, since only serve starts them and no new one can appear
    // now.
    for (auto& fetcher : fetchers_)
        fetcher.join();
    ::close(listenFd_);
}

void ReceiverDouble::acceptLoop()
{
    while (!stopping_) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // The shutdown in the destructor makes accept4 fail, which ends the loop.
        if (fd < 0)
            return;
        // Held until both descriptor and thread are stored, so dropConnections cannot meet a
        // half-filled entry.
        std::lock_guard guard(lock_);
        auto& connection = connections_.emplace_back();
        connection.fd = fd;
        // The thread keeps a pointer to this entry's `done`, so entries must not move in memory or
        // be removed while their thread runs.
        connection.thread = std::thread([this, fd, done = &connection.done] {
            serve(fd);
            *done = true;
        });
    }
}

// Works the position out from the last fixed point instead of counting. From base 10 at rate 1,
// 2.5 seconds later it is 12.5, or 12 if the movie is 12 long. Rate 0 leaves the base as it is.
// Until the movie is ready the clock does not run, even though /play has already set the rate to
// 1.
double ReceiverDouble::positionLocked() const
{
    if (!loaded_ || !ready_)
        return basePosition_;
    double elapsed = std::chrono::duration<double>(Clock::now() - baseTime_).count();
    return std::min(duration_, basePosition_ + rate_ * elapsed);
}

// Tells each event connection of a new state. It sends with lock_ held, so events leave in the
// order in which the states changed. The answers are not read here but by the serve thread of that
// connection.
void ReceiverDouble::setStateLocked(const std::string& state)
{
    if (state == state_)
        return;  // no repeated states, as Kodi
    state_ = state;
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                       "<key>category</key>\n<string>video</string>\n<key>sessionID</key>\n<integer>3</integer>\n"
                       "<key>state</key>\n<string>"
        + state + "</string>\n</dict>\n</plist>\n";
    std::string id = observed_.sessionIDs.empty() ? "" : *observed_.sessionIDs.begin();
    std::string request = "POST /event HTTP/1.1\r\nContent-Type: text/x-apple-plist+xml\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nx-apple-session-id: " + id + "\r\n\r\n" + body;
    for (int fd : eventFds_)
        sendAll(fd, request);
    changed_.notify_all();
}

// Ends playback for /stop, the natural end, a lost control connection and remoteStop alike. With
// nothing loaded it does nothing, so a /stop after the natural end sends no second event.
void ReceiverDouble::unloadLocked()
{
    if (!loaded_)
        return;
    // Must come before the flags are cleared, as positionLocked returns just the base once nothing
    // is loaded. After 5 seconds from base 10, 15 stays readable.
    basePosition_ = positionLocked();
    loaded_ = false;
    ready_ = false;
    rate_ = 0;
    setStateLocked("stopped");
}

// The cases are tried in order: the error dict wins as soon as something is loaded, ready or not,
// then "not ready", then the unknown duration, then the full answer.
std::string ReceiverDouble::playbackInfoLocked() const
{
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    std::string tail = "</dict>\n</plist>\n";
    if (knobs_.errorDict && loaded_)
        return head + "<key>error</key>\n<dict>\n<key>code</key>\n" + knobs_.errorCode + "\n<key>domain</key>\n"
                      "<string>NSOSStatusErrorDomain</string>\n</dict>\n"
            + tail;
    // A movie still loading and no movie at all give the same answer, so a sender cannot tell them
    // apart from this alone.
    if (!loaded_ || !ready_)
        return head + "<key>readyToPlay</key>\n<false/>\n" + tail;
    // Ready to play, yet duration, position and rate all read 0, whatever the real state is.
    if (knobs_.unknownDuration)
        return head + "<key>duration</key>\n<real>0</real>\n<key>position</key>\n<real>0</real>\n"
                      "<key>rate</key>\n<real>0</real>\n<key>readyToPlay</key>\n<true/>\n" + tail;
    // rate as Kodi writes it: <real>1</real>
    return head + "<key>duration</key>\n<real>" + sixDecimals(duration_) + "</real>\n<key>position</key>\n<real>"
        + sixDecimals(positionLocked()) + "</real>\n<key>rate</key>\n<real>" + (rate_ > 0 ? "1" : "0")
        + "</real>\n<key>readyToPlay</key>\n<true/>\n<key>playbackBufferEmpty</key>\n<true/>\n"
          "<key>playbackBufferFull</key>\n<false/>\n<key>playbackLikelyToKeepUp</key>\n<true/>\n"
        + tail;
}

// Serves one connection until it closes, one request at a time and in order. After /reverse the
// same thread changes roles and reads answers instead.
void ReceiverDouble::serve(int fd)
{
    std::string buffer;
    bool authenticated = false;
    // Made once per connection, so the nonce in a 401 still holds for the retry, which has to come
    // on the same connection.
    std::string nonce = md5(std::to_string(fd) + std::to_string(port_)).substr(0, 16);
    for (;;) {
        // idleLimit is in seconds and poll wants milliseconds: 0.5 becomes 500. Without a limit, a
        // minute of silence ends the connection.
        int timeout = knobs_.idleLimit > 0 ? static_cast<int>(knobs_.idleLimit * 1000) : 60'000;
        Message request;
        if (!readMessage(fd, buffer, request, timeout)) {
            std::lock_guard guard(lock_);
            if (stopping_)
                return;
            bool idle = knobs_.idleLimit > 0;
            if (idle)
                ++observed_.idleCloses;
            // Only the connection that last sent /play controls the movie; losing another one does
            // not stop it.
            if (fd == controlFd_) {
                controlFd_ = -1;
                if (knobs_.stopOnDisconnect && loaded_) {
                    ++observed_.disconnectStops;
                    unloadLocked();
                }
            }
            // The socket is shut down but not closed here: the destructor closes it after joining
            // this thread.
            std::erase(eventFds_, fd);
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        // "POST /rate?value=1.000000 HTTP/1.1" splits into method POST, path /rate and query
        // value=1.000000.
        auto space = request.first.find(' ');
        std::string method = request.first.substr(0, space);
        std::string target = request.first.substr(space + 1, request.first.find(' ', space + 1) - space - 1);
        std::string path = target.substr(0, target.find('?'));
        std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
        {
            // Recorded before the wait for busy_ and before the password check, so requests held
            // up by a slow /stop and requests refused with 401 are noted as well.
            std::lock_guard guard(lock_);
            observed_.requests.push_back(method + " " + path);
            if (stopRunning_)
                observed_.duringStop.push_back(method + " " + path);
            observed_.sessionIDs.insert(request.header("x-apple-session-id"));
        }
        // A slow /stop holds this, so every connection waits, as on Kodi.
        std::unique_lock busy(busy_);

        // /reverse is open without a password, and so is /server-info unless the knob says
        // otherwise.
        if (knobs_.password && !authenticated && (path != "/server-info" || knobs_.passwordOnServerInfo) &&
            path != "/reverse") {
            auto fields = digestFields(request.header("authorization"));
            bool right = false;
            // A request without digest fields gets its 401 but does not count as a refused
            // authorization; only a wrong attempt does.
            if (!fields.empty()) {
                std::string ha1 = md5("AirPlay:AirPlay:" + *knobs_.password);
                std::string expected = md5(ha1 + ":" + nonce + ":" + md5(method + ":" + path));
                // The hash covers just the nonce between the two inner hashes, the old form
                // without qop, so an answer that carries a qop field is refused.
                right = fields["response"] == expected && fields["uri"] == path && fields["nonce"] == nonce
                    && fields["realm"] == "AirPlay" && fields.count("qop") == 0;
                std::lock_guard guard(lock_);
                ++(right ? observed_.authorized : observed_.refusedAuthorizations);
            }
            if (!right) {
                sendAll(fd, response(401, "Unauthorized", {},
                                "WWW-Authenticate: Digest realm=\"AirPlay\", nonce=\"" + nonce + "\"\r\n"));
                // The connection stays open for the retry.
                continue;
            }
            authenticated = true;  // remembered for the connection
        }

        // Held while the request is handled and answered, so an answer and the state it describes
        // agree. Each `continue` below releases it together with busy_.
        std::unique_lock guard(lock_);
        if (path == "/server-info" && method == "GET") {
            std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                               "<key>deviceid</key>\n<string>02:00:00:00:00:01</string>\n<key>features</key>\n"
                               "<integer>119</integer>\n<key>model</key>\n<string>Double,1</string>\n"
                               "<key>protovers</key>\n<string>1.0</string>\n<key>srcvers</key>\n"
                               "<string>101.28</string>\n</dict>\n</plist>\n";
            sendAll(fd, response(200, "OK", body, {}, "text/x-apple-plist+xml"));
        } else if (path == "/reverse") {
            if (knobs_.refuseReverse) {
                sendAll(fd, response(501, "Not Implemented"));
                continue;
            }
            sendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nDate: Fri Dec 18 16:31:22 2026\r\nUpgrade: PTTH/1.0\r\n"
                        "Connection: Upgrade\r\n\r\n");
            if (knobs_.dropReverse) {
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
            // Added after the 101 is sent, with lock_ held throughout, so no event can overtake
            // the 101 on this connection.
            eventFds_.push_back(fd);
            // Both locks must go before the endless read below, or every other connection would
            // wait on this one.
            guard.unlock();
            busy.unlock();
            // From now on we send requests here and read the sender's answers.
            for (;;) {
                Message answer;
                // An hour of patience, as no event is due while the state stays the same. Only the
                // head is read; the record looks like "HTTP/1.1 200 OK|0".
                if (!readMessage(fd, buffer, answer, 3'600'000, true)) {
                    std::lock_guard relock(lock_);
                    std::erase(eventFds_, fd);
                    return;
                }
                std::lock_guard relock(lock_);
                observed_.eventAnswers.push_back(answer.first + "|" + answer.header("content-length"));
            }
        } else if (path == "/play" && method == "POST") {
            // Counted before the knobs can refuse, so `plays` includes attempts answered with an
            // error or not at all.
            ++observed_.plays;
            controlFd_ = fd;
            observed_.playContentType = request.header("content-type");
            // Counts down: with 2, the first two attempts get a 500 and the third goes on.
            if (knobs_.play500 > 0) {
                --knobs_.play500;
                sendAll(fd, response(500, "Internal Server Error"));
                continue;
            }
            if (knobs_.silentPlay)
                continue;
            if (knobs_.playStatus != 200) {
                sendAll(fd, response(knobs_.playStatus, "Refused"));
                if (knobs_.closeAfterRefusal) {
                    // Cleared here because this path returns without the clean-up done for a lost
                    // connection above.
                    controlFd_ = -1;
                    ::shutdown(fd, SHUT_RDWR);
                    return;
                }
                continue;
            }
            std::string location;
            double fraction = 0;
            // Without binaryPlay only the text form is taken. With it, another content type passes
            // here but leaves the location empty and ends in the 501 below.
            if (!knobs_.binaryPlay && observed_.playContentType != "text/parameters") {
                sendAll(fd, response(415, "Unsupported Media Type"));
                continue;
            }
            if (observed_.playContentType == "application/x-apple-binary-plist") {
                plist_t root = nullptr;
                plist_from_bin(request.body.data(), static_cast<std::uint32_t>(request.body.size()), &root);
                // Bytes that libplist cannot parse leave root null; the location then stays empty
                // and the answer is 501.
                if (root) {
                    plist_dict_iter iterator = nullptr;
                    plist_dict_new_iter(root, &iterator);
                    for (;;) {
                        char* key = nullptr;
                        plist_t item = nullptr;
                        plist_dict_next_item(root, iterator, &key, &item);
                        // A null item marks the end of the dictionary. The key is a copy to be
                        // freed each round, while the item belongs to root and must not be freed.
                        if (!item)
                            break;
                        observed_.playKeyTypes[key] = plistTypeName(item);
                        std::free(key);
                    }
                    std::free(iterator);
                    if (plist_t node = plist_dict_get_item(root, "Content-Location")) {
                        char* text = nullptr;
                        // Hands out a copy that we free; text stays null if the node is not a
                        // string.
                        plist_get_string_val(node, &text);
                        location = text ? text : "";
                        std::free(text);
                    }
                    // The real getter only, as Kodi: an integer is silently ignored.
                    if (plist_t node = plist_dict_get_item(root, "Start-Position"))
                        plist_get_real_val(node, &fraction);
                    plist_free(root);
                }
            } else if (observed_.playContentType == "text/parameters") {
                // The text form has one "Name: value" per line. The offsets 18 and 16 below are
                // the lengths of the two prefixes, space included.
                std::size_t at = 0;
                while (at < request.body.size()) {
                    auto newline = request.body.find('\n', at);
                    std::string line = request.body.substr(at, newline - at);
                    if (line.rfind("Content-Location: ", 0) == 0)
                        location = line.substr(18);
                    if (line.rfind("Start-Position: ", 0) == 0)
                        fraction = std::strtod(line.c_str() + 16, nullptr);
                    if (newline == std::string::npos)
                        break;
                    at = newline + 1;
                }
            }
            if (location.empty()) {
                sendAll(fd, response(501, "Not Implemented"));
                continue;
            }
            observed_.contentLocation = location;
            observed_.startFraction = fraction;
            // A new movie over a loaded one first reports the old one as stopped, then the new one
            // as loading.
            if (loaded_)
                setStateLocked("stopped");
            loaded_ = true;
            ready_ = false;
            // Playback is wanted from the start; positionLocked still holds the position until
            // ready_ is set.
            rate_ = 1;
            duration_ = knobs_.duration;
            // The start position is a fraction of the movie: 0.25 of 60 seconds starts at 15.
            basePosition_ = fraction * duration_;
            setStateLocked("loading");
            // Gives this /play its own number, so that a fetcher of an earlier one cannot mark
            // this movie ready when it finishes late.
            std::uint64_t generation = ++generation_;
            sendAll(fd, response(200, "OK"));
            if (!knobs_.neverReady) {
                if (knobs_.fetch) {
                    // On its own thread, because fetchLoop takes lock_, which is held here, and
                    // because this connection must go on answering polls while the movie loads.
                    fetchers_.emplace_back([this, location, fraction, generation] { fetchLoop(location, fraction, generation); });
                } else {
                    ready_ = true;
                    baseTime_ = Clock::now();
                    setStateLocked("playing");
                }
            }
        } else if (path == "/rate" && method == "POST") {
            // Takes what follows the "=": value=0.000000 gives 0. Without a "=", find gives npos,
            // which plus 1 wraps to 0, and the whole query is parsed.
            double value = std::strtod(query.substr(query.find('=') + 1).c_str(), nullptr);
            observed_.rates.push_back(value);
            // The position is fixed under the old rate before the rate changes. Paused 4 seconds
            // after base 10, the base becomes 14; the other way round, those 4 seconds would be
            // lost.
            basePosition_ = positionLocked();
            baseTime_ = Clock::now();
            // The double knows only playing and paused: 0.5 and above is 1, anything less 0.
            rate_ = value >= 0.5 ? 1 : 0;
            if (loaded_ && ready_)
                setStateLocked(rate_ > 0 ? "playing" : "paused");
            sendAll(fd, response(200, "OK"));
        } else if (path == "/scrub" && method == "POST") {
            double value = std::strtod(query.substr(query.find('=') + 1).c_str(), nullptr);
            observed_.scrubs.push_back(value);
            // Kept inside the movie: 75 in a 60-second movie becomes 60, and if it is playing the
            // clock thread then ends it.
            basePosition_ = std::clamp(value, 0.0, duration_);
            baseTime_ = Clock::now();
            sendAll(fd, response(200, "OK"));
        } else if (path == "/scrub" && method == "GET") {
            // With nothing loaded this is an error, whereas /playback-info still answers 200 in
            // its plain form.
            if (!loaded_) {
                sendAll(fd, response(405, "Method Not Allowed"));
                continue;
            }
            sendAll(fd, response(200, "OK",
                            "duration: " + sixDecimals(duration_) + "\r\nposition: " + sixDecimals(positionLocked()) + "\r\n",
                            {}, "text/parameters"));
        } else if (path == "/playback-info" && method == "GET") {
            // Fails only while something is loaded, so polls before /play still succeed.
            if (knobs_.playbackInfo500 && loaded_) {
                sendAll(fd, response(500, "Internal Server Error"));
                continue;
            }
            if (knobs_.emptyWhenUnloaded && !loaded_) {
                sendAll(fd, response(200, "OK"));
                continue;
            }
            sendAll(fd, response(200, "OK", playbackInfoLocked(), {}, "text/x-apple-plist+xml"));
        } else if (path == "/stop" && method == "POST") {
            ++observed_.stops;
            // Set while lock_ is held, which is then let go for the sleep while busy_ is kept.
            // Other connections can thus still record their requests in duringStop, but get no
            // answer until the stop is done.
            stopRunning_ = true;
            guard.unlock();
            if (knobs_.slowStop > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(knobs_.slowStop));
            guard.lock();
            stopRunning_ = false;
            // Unloads before answering, so the "stopped" event is sent ahead of the 200.
            unloadLocked();
            sendAll(fd, response(200, "OK"));
        } else {
            sendAll(fd, response(501, "Not Implemented"));
        }
        changed_.notify_all();
    }
}

// Fetches like a player: HEAD, bytes=0-1, a bytes=0- dropped early, then bytes=<offset>-.
void ReceiverDouble::fetchLoop(std::string url, double fraction, std::uint64_t generation)
{
    // Takes lock_ itself, so it must not be called with the lock held. Problems are collected for
    // the test to look at, and most do not end the fetch.
    auto problem = [this](const std::string& text) {
        std::lock_guard guard(lock_);
        observed_.fetchProblems.push_back(text);
    };
    // http://host:port/path
    auto hostStart = url.find("://");
    if (url.rfind("http://", 0) != 0 || hostStart == std::string::npos) {
        problem("not an http URL: " + url);
        return;
    }
    auto pathStart = url.find('/', hostStart + 3);
    std::string hostPort = url.substr(hostStart + 3, pathStart - hostStart - 3);
    std::string host = hostPort.substr(0, hostPort.rfind(':'));
    int port = std::atoi(hostPort.substr(hostPort.rfind(':') + 1).c_str());
    std::string path = url.substr(pathStart);
    if (host != "127.0.0.1")
        problem("the movie is not served on loopback: " + host);

    // Filled in by the HEAD exchange and needed to check the later ranges, so HEAD has to run
    // first.
    std::uint64_t size = 0;
    // Makes one request on a fresh connection and checks the answer's head. dropAfter 0 reads the
    // whole body; another value hangs up after about that many bytes.
    auto exchange = [&](const std::string& method, const std::string& range, std::size_t dropAfter) {
        int fd = connectTo(host, port);
        if (fd < 0) {
            problem("cannot connect to the media server");
            return;
        }
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + hostPort
            + "\r\nUser-Agent: AppleCoreMedia/1.0.0.8F455 (AppleTV; U; CPU OS 4_3 like Mac OS X; de_de)\r\n"
            + (range.empty() ? "" : "Range: " + range + "\r\n") + "\r\n";
        sendAll(fd, request);
        std::string buffer;
        Message answer;
        bool head = method == "HEAD";
        std::string label = method + (range.empty() ? "" : " " + range);
        {
            std::lock_guard guard(lock_);
            observed_.fetches.push_back(label);
        }
        // Read only the head: the body is counted below.
        for (;;) {
            if (buffer.find("\r\n\r\n") != std::string::npos)
                break;
            char chunk[4096];
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                problem(label + ": no answer");
                ::close(fd);
                return;
            }
            buffer.append(chunk, static_cast<size_t>(got));
        }
        std::string rest;
        {
            // The last recv may have brought body bytes along with the head. Parsing a copy as
            // bodyless takes off the head alone, and what is left is the start of the body.
            std::string copy = buffer;
            readMessage(fd, copy, answer, 1000, true);
            rest = copy;
        }
        // In "HTTP/1.1 206 Partial Content" the code is the three characters from position 9.
        std::string status = answer.first.substr(9, 3);
        std::uint64_t length = std::strtoull(answer.header("content-length").c_str(), nullptr, 10);
        if (answer.header("content-type") != "video/mp4")
            problem(label + ": Content-Type " + answer.header("content-type"));
        if (answer.header("accept-ranges") != "bytes")
            problem(label + ": no Accept-Ranges");
        if (head) {
            size = length;
            if (status != "200")
                problem(label + ": status " + status);
        } else if (range.empty()) {
            if (status != "200" || length != size)
                problem(label + ": status " + status + " length " + std::to_string(length));
        } else {
            // Skips "bytes=". An open range runs to the last byte: with size 1000, bytes=250- must
            // be answered with "bytes 250-999/1000" and length 750.
            std::uint64_t first = std::strtoull(range.c_str() + 6, nullptr, 10);
            std::uint64_t last = range.back() == '-' ? size - 1 : std::strtoull(range.substr(range.find('-') + 1).c_str(), nullptr, 10);
            std::string expected = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
            if (status != "206" || answer.header("content-range") != expected || length != last - first + 1)
                problem(label + ": status " + status + " Content-Range " + answer.header("content-range") + " length "
                    + std::to_string(length));
        }
        if (!head) {
            // The body is counted and not kept, beginning with what came along with the head.
            std::uint64_t got = rest.size();
            std::size_t limit = dropAfter ? dropAfter : length;
            while (got < length && got < limit) {
                char chunk[65536];
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                got += static_cast<std::uint64_t>(n);
            }
            // A short body is a problem only when we did not mean to hang up early.
            if (!dropAfter && got < length)
                problem(label + ": body ended after " + std::to_string(got) + " of " + std::to_string(length));
        }
        ::close(fd);
    };
    exchange("HEAD", {}, 0);
    exchange("GET", "bytes=0-1", 0);
    exchange("GET", "bytes=0-", knobs_.dropAfter);
    // With a fraction of 0.25 and 1000 bytes this asks for bytes=250-. It is skipped for a start
    // at 0 or when HEAD gave no size.
    if (fraction > 0 && size > 0)
        exchange("GET", "bytes=" + std::to_string(static_cast<std::uint64_t>(fraction * static_cast<double>(size))) + "-",
            knobs_.dropAfter);

    std::lock_guard guard(lock_);
    // A newer /play, a takeover or a stop may have come during the fetch; the state then belongs
    // to that and is left alone.
    if (generation != generation_ || !loaded_)
        return;
    ready_ = true;
    baseTime_ = Clock::now();
    setStateLocked("playing");
}

// Has the effect of /stop, "stopped" event included, but does not count in `stops`.
void ReceiverDouble::remoteStop()
{
    std::lock_guard guard(lock_);
    unloadLocked();
}

// Puts other content on the screen, playing at once, without a /play from the sender.
void ReceiverDouble::takeOver(double duration)
{
    std::lock_guard guard(lock_);
    setStateLocked("stopped");
    // Makes a fetch still under way outdated, so it cannot restart the clock of the new content.
    ++generation_;
    loaded_ = true;
    ready_ = true;
    rate_ = 1;
    duration_ = duration;
    basePosition_ = 0;
    baseTime_ = Clock::now();
    setStateLocked("playing");
}

// Only shuts the sockets down; each serve thread then sees the end of its connection and does its
// own clean-up.
void ReceiverDouble::dropConnections()
{
    std::lock_guard guard(lock_);
    for (auto& connection : connections_)
        ::shutdown(connection.fd, SHUT_RDWR);
}

ReceiverDouble::Observed ReceiverDouble::observed() const
{
    // Returns a copy made under the lock, so a test can read it while the connections go on.
    std::lock_guard guard(lock_);
    return observed_;
}

bool ReceiverDouble::loaded() const
{
    std::lock_guard guard(lock_);
    return loaded_;
}

bool ReceiverDouble::playing() const
{
    std::lock_guard guard(lock_);
    // The rate alone would not do, as it is already 1 while the movie loads.
    return loaded_ && ready_ && rate_ > 0;
}

double ReceiverDouble::position() const
{
    std::lock_guard guard(lock_);
    return positionLocked();
}

// Polls every 10 ms and calls the condition without lock_, so the condition may use observed(),
// playing() and the other locking getters.
bool ReceiverDouble::waitFor(const std::function<bool(const ReceiverDouble&)>& condition, double seconds) const
{
    auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < until) {
        if (condition(*this))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last look after the deadline; with zero seconds the condition is still tried once.
    return condition(*this);
}

}  // namespace telvane::test
