// The /reverse event connection and its reading thread.
#include "airplay/playback/EventChannel.h"

#include "airplay/wire/ControlChannel.h"
#include "airplay/wire/Plist.h"
#include "support/Threads.h"
#include "support/Diagnostics.h"

#include <cerrno>
#include <poll.h>

namespace telvane::airplay {

namespace {
// Seconds one event may take to arrive in full. The wait for an event to begin has no limit.
constexpr double messageSeconds = 30;
}  // namespace

std::unique_ptr<EventChannel> EventChannel::open(const Endpoint& endpoint, const std::string& sessionID,
    double seconds, Handler handler, std::string& error)
{
    // One deadline spans the connect, the send and the answer, so `seconds` bounds the whole call
    // and not each step.
    Deadline deadline = Deadline::in(seconds);
    auto socket = Socket::connect(endpoint, deadline, error);
    if (!socket)
        return nullptr;
    HttpMessage reverse;
    reverse.method = "POST";
    reverse.target = "/reverse";
    reverse.headers = {{"Upgrade", "PTTH/1.0"}, {"Connection", "Upgrade"}, {"X-Apple-Purpose", "event"}};
    for (auto& header : sessionHeaders(endpoint, sessionID))
        reverse.headers.push_back(header);
    if (!socket->sendAll(reverse.wire(), deadline)) {
        error = "could not send /reverse";
        return nullptr;
    }
    HttpReader reader;
    auto answer = reader.read(*socket, HttpReader::Kind::response, deadline);
    if (!answer.message) {
        error = describe(answer.failure);
        return nullptr;
    }
    if (answer.message->status != 101) {
        error = "/reverse answered " + std::to_string(answer.message->status);
        return nullptr;
    }
    // The reader goes along with the socket because it may already hold bytes of an event that
    // came right behind the 101; a new reader would lose them.
    return std::unique_ptr<EventChannel>(new EventChannel(std::move(socket), std::move(reader), std::move(handler)));
}

EventChannel::EventChannel(std::unique_ptr<Socket> socket, HttpReader reader, Handler handler)
    : socket_(std::move(socket)), reader_(std::move(reader)), handler_(std::move(handler))
{
    // Started last, since readLoop uses the socket, the reader and the handler from its first
    // step.
    thread_ = startThread([this] { readLoop(); });
}

EventChannel::~EventChannel()
{
    // The thread may be waiting in poll without a timeout; the shutdown wakes it, and without that
    // the join would hang. The socket object itself has to live until the join is done. The
    // handler runs on this thread, so it must not destroy the channel: the thread would be joining
    // itself.
    socket_->shutdown();
    thread_.join();
}

// Called on the channel's thread.
void EventChannel::readLoop()
{
    // Poll sees only the socket, so it is skipped while the reader still holds bytes from an
    // earlier read; otherwise an event already received would wait for the next one.
    for (;;) {
        // Events come when they come; once one starts, all of it must arrive in time.
        if (!reader_.hasBufferedBytes()) {
            pollfd entry{socket_->fd(), POLLIN, 0};
            if (::poll(&entry, 1, -1) < 0 && errno != EINTR)
                return;
        }
        auto result = reader_.read(*socket_, HttpReader::Kind::request, Deadline::in(messageSeconds));
        if (!result.message) {
            if (result.failure != ReadFailure::closed)
                logger().notice(std::string("airplay: event connection ended: ") + describe(result.failure));
            return;
        }
        // Exactly this answer: receivers may read it as a request and must find nothing to answer.
        if (!socket_->sendAll("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", Deadline::in(10)))
            return;
        // Checked before parsing, and after the 200 has gone out, so a refused event is still
        // answered and the connection goes on.
        if (auto over = Plist::overLimits(result.message->body)) {
            auto peer = socket_->peer();
            logger().notice("airplay: an event from " + (peer ? peer->text() : std::string("the receiver"))
                + " was refused (a property list " + *over + ")");
            continue;
        }
        // An event without a category counts as video; one that names another category, or whose
        // body does not parse, is dropped.
        auto body = Plist::parse(result.message->body);
        if (!body || body->text("category").value_or("video") != "video")
            continue;
        if (auto state = body->text("state"))
            handler_(*state);
    }
}

}  // namespace telvane::airplay
