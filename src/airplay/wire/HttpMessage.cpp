// Writing and reading HTTP/RTSP messages.
#include "airplay/wire/HttpMessage.h"

#include "support/Text.h"

#include <charconv>

namespace telvane::pairing {

namespace {
constexpr size_t maxHeaderBytes = 16 * 1024;
constexpr size_t maxBodyBytes = 1024 * 1024;

std::string trim(std::string_view text)
{
    size_t start = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    return start == std::string_view::npos ? std::string() : std::string(text.substr(start, end - start + 1));
}

Bytes serialize(const std::string& startLine, const Message& message)
{
    std::string head = startLine + "\r\n";
    for (const auto& [name, value] : message.headers)
        if (Text::asciiLower(name) != "content-length")
            head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(message.body.size()) + "\r\n\r\n";
    Bytes wire(head.begin(), head.end());
    wire.insert(wire.end(), message.body.begin(), message.body.end());
    return wire;
}
}  // namespace

std::optional<std::string> Message::header(std::string_view name) const
{
    std::string wanted = Text::asciiLower(name);
    for (const auto& [key, value] : headers)
        if (Text::asciiLower(key) == wanted)
            return value;
    return std::nullopt;
}

Bytes Message::serializeRequest() const { return serialize(method + " " + target + " " + protocol, *this); }

Bytes Message::serializeResponse() const
{
    return serialize(protocol + " " + std::to_string(status) + " " + (reason.empty() ? "OK" : reason), *this);
}

Message MessageChannel::exchange(const Message& request, double timeout)
{
    stream_->write(request.serializeRequest());
    return receive(timeout);
}

void MessageChannel::fill(double timeout)
{
    if (at_ > 0 && at_ == buffer_.size()) {
        buffer_.clear();
        at_ = 0;
    }
    std::uint8_t chunk[4096];
    size_t n = stream_->read(chunk, sizeof chunk, timeout);
    if (n == 0)
        throw IoError(IoError::Kind::closed, "the receiver closed the connection");
    buffer_.insert(buffer_.end(), chunk, chunk + n);
}

std::string MessageChannel::readLine(double timeout, size_t& budget)
{
    for (;;) {
        for (size_t i = at_; i < buffer_.size(); ++i) {
            if (buffer_[i] == '\n') {
                std::string line(buffer_.begin() + static_cast<std::ptrdiff_t>(at_),
                    buffer_.begin() + static_cast<std::ptrdiff_t>(i));
                size_t used = i + 1 - at_;
                if (used > budget)
                    throw ProtocolError("headers over 16 KiB");
                budget -= used;
                at_ = i + 1;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
        }
        if (buffer_.size() - at_ > budget)
            throw ProtocolError("headers over 16 KiB");
        fill(timeout);
    }
}

Message MessageChannel::receive(double timeout)
{
    size_t budget = maxHeaderBytes;
    std::string start = readLine(timeout, budget);
    // Tolerate blank lines between messages.
    while (start.empty())
        start = readLine(timeout, budget);
    Message message;
    size_t first = start.find(' ');
    if (first == std::string::npos)
        throw ProtocolError("bad start line: " + start.substr(0, 80));
    std::string head = start.substr(0, first);
    std::string rest = start.substr(first + 1);
    if (head.rfind("HTTP/", 0) == 0 || head.rfind("RTSP/", 0) == 0) {
        message.protocol = head;
        int status = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + std::min<size_t>(3, rest.size()), status);
        if (error != std::errc() || end != rest.data() + 3)
            throw ProtocolError("bad status line: " + start.substr(0, 80));
        message.status = status;
        message.reason = trim(rest.size() > 3 ? rest.substr(4) : "");
    } else {
        size_t second = rest.rfind(' ');
        if (second == std::string::npos)
            throw ProtocolError("bad request line: " + start.substr(0, 80));
        message.method = head;
        message.target = rest.substr(0, second);
        message.protocol = rest.substr(second + 1);
    }
    for (;;) {
        std::string line = readLine(timeout, budget);
        if (line.empty())
            break;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            throw ProtocolError("bad header line");
        message.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    if (auto encoding = message.header("Transfer-Encoding"); encoding && Text::asciiLower(*encoding) != "identity")
        throw ProtocolError("chunked bodies are not supported");
    size_t length = 0;
    if (auto text = message.header("Content-Length")) {
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
        if (error != std::errc() || end != text->data() + text->size())
            throw ProtocolError("bad Content-Length");
        if (length > maxBodyBytes)
            throw ProtocolError("body over 1 MiB");
    }
    while (buffer_.size() - at_ < length)
        fill(timeout);
    message.body.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(at_),
        buffer_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
    at_ += length;
    return message;
}

}  // namespace telvane::pairing
