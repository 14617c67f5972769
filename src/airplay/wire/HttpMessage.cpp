// Tolerant HTTP/1.1 and RTSP/1.0 reading and writing for every AirPlay connection and the media server.
#include "airplay/wire/HttpMessage.h"

#include "support/Text.h"

#include <charconv>
#include <openssl/evp.h>

namespace telvane::airplay {

namespace {

// The end of the head: after the first empty line, whether lines end in CRLF or LF.
std::size_t headEnd(const std::string& buffer, std::size_t& bodyStart)
{
    // Returns where the empty line starts and sets `bodyStart` just past it. For "GET /
    // HTTP/1.1\r\nA: b\r\n\r\nxy" that is 22 and 24. While the empty line has not arrived, the
    // result is npos and `bodyStart` is left alone.
    std::size_t lineStart = 0;
    for (;;) {
        auto newline = buffer.find('\n', lineStart);
        if (newline == std::string::npos)
            return std::string::npos;
        std::string_view line(buffer.data() + lineStart, newline - lineStart);
        if (line.empty() || line == "\r") {
            bodyStart = newline + 1;
            return lineStart;
        }
        lineStart = newline + 1;
    }
}

// Gives 32 lowercase digits. Digest authentication hashes this text again, so the case of the
// letters matters.
std::string md5Hex(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Underscore and hyphen are allowed for names such as GET_PARAMETER and M-SEARCH.
bool isMethodChar(char c) { return (c >= 'A' && c <= 'Z') || c == '_' || c == '-'; }

HttpReader::Result failed(ReadFailure failure, std::string detail = {})
{
    return {std::nullopt, failure, std::move(detail)};
}

}  // namespace

const char* describe(ReadFailure failure)
{
    switch (failure) {
    case ReadFailure::closed: return "connection closed";
    case ReadFailure::timeout: return "timed out";
    case ReadFailure::error: return "connection error";
    case ReadFailure::malformed: return "malformed message";
    case ReadFailure::tooLarge: return "message too large";
    }
    // Reached only by a value outside the enum.
    return "connection error";
}

// Names compare without case, and the first match wins when a header is repeated.
std::optional<std::string> HttpMessage::header(std::string_view name) const
{
    std::string wanted = Text::asciiLower(name);
    for (const auto& [key, value] : headers)
        if (Text::asciiLower(key) == wanted)
            return value;
    return std::nullopt;
}

std::string HttpMessage::path() const { return target.substr(0, target.find('?')); }

std::string HttpMessage::wire() const
{
    std::string out;
    // An empty method marks the message as a response, so a request must have its method set.
    if (!method.empty())
        out.append(method).append(" ").append(target).append(" ").append(protocol);
    else
        out.append(protocol).append(" ").append(std::to_string(status)).append(" ").append(reason.empty() ? "OK" : reason);
    out.append("\r\n");
    for (const auto& [name, value] : headers) {
        std::string lower = Text::asciiLower(name);
        // Both are dropped because the body goes out whole with a length computed here. Passing on
        // a received "chunked" or an old length would contradict it.
        if (lower != "content-length" && lower != "transfer-encoding")
            out.append(name).append(": ").append(value).append("\r\n");
    }
    // Written even for an empty body, as 0, so the other side need not guess where the message
    // ends.
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
    out.append(body);
    return out;
}

// Splits the head into lines, reads the first according to `kind` and the rest as headers. On
// false, `message` may already be partly filled and must not be used.
bool parseHead(std::string_view head, HttpReader::Kind kind, HttpMessage& message)
{
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        auto newline = head.find('\n');
        std::string_view line = head.substr(0, newline);
        // Lines may end in CRLF or in a bare LF.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (newline == std::string_view::npos)
            break;
        head.remove_prefix(newline + 1);
    }
    if (lines.empty())
        return false;
    std::string_view first = lines.front();
    auto space = first.find(' ');
    if (space == std::string_view::npos)
        return false;
    if (kind == HttpReader::Kind::response) {
        if (!first.starts_with("HTTP/") && !first.starts_with("RTSP/"))
            return false;
        message.protocol = std::string(first.substr(0, space));
        std::string_view rest = first.substr(space + 1);
        // Three characters must exist before from_chars is given a range of three.
        if (rest.size() < 3)
            return false;
        int status = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + 3, status);
        // All three must be digits: "20 " stops after two and is refused. A minus sign parses as a
        // number, and the lower bound rejects it.
        if (error != std::errc() || end != rest.data() + 3 || status < 100 || status > 999)
            return false;
        message.status = status;
        message.reason = std::string(Text::trim(rest.substr(3)));
    } else {
        // The target lies between the first two spaces. In "GET /a b HTTP/1.1" the protocol
        // becomes "b HTTP/1.1" and fails the check below.
        auto second = first.find(' ', space + 1);
        if (second == std::string_view::npos || second == space + 1)
            return false;
        message.method = std::string(first.substr(0, space));
        message.target = std::string(first.substr(space + 1, second - space - 1));
        message.protocol = std::string(first.substr(second + 1));
        if ((!message.protocol.starts_with("HTTP/1.") && message.protocol != "RTSP/1.0") || message.target.empty())
            return false;
        for (char c : message.method)
            if (!isMethodChar(c))
                return false;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Splits at the first colon, so "Host: a:7000" keeps "a:7000" as its value. A line without
        // a colon, such as a folded continuation, or with an empty name fails the whole head.
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos || colon == 0)
            return false;
        message.headers.emplace_back(std::string(Text::trim(lines[i].substr(0, colon))),
            std::string(Text::trim(lines[i].substr(colon + 1))));
    }
    return true;
}

// Asks the stream for more bytes in buffer_ and sorts the outcome: 0 is a closed connection, a
// negative count is a timeout or an error depending on the flag, and nullopt means to carry on.
std::optional<ReadFailure> HttpReader::more(ByteStream& stream, Deadline deadline)
{
    bool timedOut = false;
    long got = stream.receive(buffer_, deadline, timedOut);
    if (got == 0)
        return ReadFailure::closed;
    if (got < 0)
        return timedOut ? ReadFailure::timeout : ReadFailure::error;
    return std::nullopt;
}

// Reads one message: skip blank lines, collect the head, then take the body by chunks, by length
// or up to the close. Bytes beyond the message stay in buffer_ for the next call. A success also
// carries ReadFailure::closed as a filler, so callers must test `message` before looking at
// `failure`.
HttpReader::Result HttpReader::read(ByteStream& stream, Kind kind, Deadline deadline, const HttpLimits& limits,
    bool headOnly)
{
    // Blank lines before a message are tolerated (RFC 9112 2.2); they count against the head's limit.
    std::size_t skipped = 0;
    for (;;) {
        std::size_t blank = buffer_.find_first_not_of("\r\n");
        // npos means the whole buffer is blank; the erase below then clears it. The count runs
        // across reads, so a steady flow of blank lines still meets the limit.
        skipped += blank == std::string::npos ? buffer_.size() : blank;
        buffer_.erase(0, blank);
        if (skipped > limits.headerBytes)
            return failed(ReadFailure::tooLarge, "blank lines over " + std::to_string(limits.headerBytes) + " bytes");
        if (!buffer_.empty())
            break;
        if (auto failure = more(stream, deadline))
            return failed(*failure);
    }
    std::size_t bodyStart = 0;
    std::size_t end;
    while ((end = headEnd(buffer_, bodyStart)) == std::string::npos) {
        // Checked before each further read, so a head that never ends cannot grow without bound.
        if (buffer_.size() > limits.headerBytes)
            return failed(ReadFailure::tooLarge, "headers over " + std::to_string(limits.headerBytes) + " bytes");
        if (auto failure = more(stream, deadline))
            return failed(*failure);
    }
    // One read can bring both the excess bytes and the empty line, in which case the loop above
    // ends without seeing the excess.
    if (end > limits.headerBytes)
        return failed(ReadFailure::tooLarge, "headers over " + std::to_string(limits.headerBytes) + " bytes");
    HttpMessage message;
    // The error quotes the first line, up to 80 characters.
    if (!parseHead(std::string_view(buffer_).substr(0, end), kind, message))
        return failed(ReadFailure::malformed, "bad head: " + buffer_.substr(0, std::min<std::size_t>(buffer_.find('\n'), 80)));

    // No body: a response to HEAD, 1xx, 204 and 304.
    bool bodyless = kind == Kind::response
        && (headOnly || message.status < 200 || message.status == 204 || message.status == 304);
    // Looked at before Content-Length: a chunked message returns here and its length headers are
    // ignored. "identity" changes nothing and falls through.
    if (auto encoding = message.header("transfer-encoding"); encoding && !bodyless) {
        std::string coding = Text::asciiLower(Text::trim(*encoding));
        if (coding == "chunked")
            return readChunked(stream, deadline, limits, bodyStart, message);
        if (coding != "identity")
            return failed(ReadFailure::malformed, "transfer coding " + coding.substr(0, 40) + " is not supported");
    }
    std::optional<std::size_t> length;
    // Walks the headers directly because header() would show just the first match. Two lengths of
    // 5 are accepted; 5 and 6 are refused.
    for (const auto& [name, value] : message.headers) {
        if (bodyless || Text::asciiLower(name) != "content-length")
            continue;
        std::size_t parsed = 0;
        auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // A number too big for size_t is an oversized body, not a malformed one, so it is sorted
        // out before the general check.
        if (error == std::errc::result_out_of_range)
            return failed(ReadFailure::tooLarge, "body over " + std::to_string(limits.bodyBytes) + " bytes");
        // Two lengths that differ leave the message's end in doubt.
        if (error != std::errc() || at != value.data() + value.size() || value.empty() || (length && *length != parsed))
            return failed(ReadFailure::malformed, "bad Content-Length");
        length = parsed;
    }
    // Refused on the announced length, before waiting for the body.
    if (length && *length > limits.bodyBytes)
        return failed(ReadFailure::tooLarge, "body over " + std::to_string(limits.bodyBytes) + " bytes");
    // An HTTP answer with no length that closes the connection: the body runs to the end.
    bool toClose = !length && !bodyless && kind == Kind::response && message.protocol.starts_with("HTTP/")
        && (message.protocol == "HTTP/1.0" || Text::asciiLower(message.header("connection").value_or("")) == "close");
    if (toClose) {
        for (;;) {
            if (buffer_.size() - bodyStart > limits.bodyBytes)
                return failed(ReadFailure::tooLarge, "body over " + std::to_string(limits.bodyBytes) + " bytes");
            auto failure = more(stream, deadline);
            // The close is the expected end here; a timeout or an error still fails the read, even
            // with part of the body received.
            if (failure == ReadFailure::closed)
                break;
            if (failure)
                return failed(*failure);
        }
        message.body = buffer_.substr(bodyStart);
        buffer_.clear();
        return {std::move(message), ReadFailure::closed, {}};
    }
    // With no length and no reason to read to the close, the body is empty.
    std::size_t size = length.value_or(0);
    while (buffer_.size() - bodyStart < size)
        if (auto failure = more(stream, deadline))
            return failed(*failure);
    message.body = buffer_.substr(bodyStart, size);
    // Removes just this message. With the body at 24, a length of 5 and 31 bytes buffered, the
    // last 2 stay for the next read.
    buffer_.erase(0, bodyStart + size);
    return {std::move(message), ReadFailure::closed, {}};
}

// Joins the chunks into one body. `at` is the read position in buffer_: it starts after the head
// and returns to 0 once the first chunk is cut away. Dropping the head there is fine because
// parseHead() copied its strings into `message`.
HttpReader::Result HttpReader::readChunked(ByteStream& stream, Deadline deadline, const HttpLimits& limits,
    std::size_t at, HttpMessage& message)
{
    // One line (chunk size or trailer) from `at`, without its end; `cap` bounds its length.
    auto line = [&](std::size_t cap, std::string_view& text, std::size_t& next) -> std::optional<Result> {
        std::size_t newline;
        while ((newline = buffer_.find('\n', at)) == std::string::npos) {
            if (buffer_.size() - at > cap)
                return failed(ReadFailure::tooLarge, "a chunk line over " + std::to_string(cap) + " bytes");
            if (auto failure = more(stream, deadline))
                return failed(*failure);
        }
        // Repeats the limit for a line whose end arrived in the same read as the excess.
        if (newline - at > cap)
            return failed(ReadFailure::tooLarge, "a chunk line over " + std::to_string(cap) + " bytes");
        // A view into buffer_, valid until the buffer next changes; callers must finish with it
        // before reading or erasing.
        text = std::string_view(buffer_).substr(at, newline - at);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        next = newline + 1;
        return std::nullopt;
    };
    std::string body;
    for (;;) {
        std::string_view text;
        std::size_t next = 0;
        if (auto failure = line(limits.chunkLineBytes, text, next))
            return *failure;
        // "1a;name=x" leaves "1a", which is 26 in the base 16 used below.
        std::string_view digits = Text::trim(text.substr(0, text.find(';')));  // extensions are ignored
        std::uint64_t size = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
        if (error == std::errc::result_out_of_range)
            return failed(ReadFailure::tooLarge, "body over " + std::to_string(limits.bodyBytes) + " bytes");
        if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
            return failed(ReadFailure::malformed, "bad chunk size");
        at = next;
        // A zero-size chunk ends the data; trailers follow.
        if (size == 0)
            break;
        // Written as a subtraction because body.size() + size could wrap. The body never exceeds
        // the limit, so the subtraction cannot, and a bounded size also keeps size + 2 below from
        // wrapping.
        if (size > limits.bodyBytes - body.size())
            return failed(ReadFailure::tooLarge, "body over " + std::to_string(limits.bodyBytes) + " bytes");
        // The data and the line end after it.
        while (buffer_.size() - at < size + 1 || (buffer_[at + size] == '\r' && buffer_.size() - at < size + 2))
            if (auto failure = more(stream, deadline))
                return failed(*failure);
        body.append(buffer_, at, size);
        at += size;
        // For "3\r\nabc\r\n" the data starts at 3 and ends at 6; the '\r' moves `at` to 7, where
        // the '\n' must be.
        if (buffer_[at] == '\r')
            ++at;
        if (buffer_[at] != '\n')
            return failed(ReadFailure::malformed, "no line end after a chunk");
        // Used chunks are cut away at once, so the buffer does not hold the whole body a second
        // time.
        buffer_.erase(0, at + 1);
        at = 0;
    }
    // Trailers, up to the empty line; they are not kept.
    std::size_t trailers = 0;
    for (;;) {
        std::string_view text;
        std::size_t next = 0;
        // All trailers share one allowance of `headerBytes`. The min keeps the remainder at 0 when
        // line ends push the count past it.
        if (auto failure = line(limits.headerBytes - std::min(trailers, limits.headerBytes), text, next))
            return *failure;
        trailers += next - at;
        at = next;
        if (text.empty())
            break;
    }
    // Cuts off the last chunk line and the trailers, leaving buffer_ at the start of the next
    // message.
    buffer_.erase(0, at);
    message.body = std::move(body);
    return {std::move(message), ReadFailure::closed, {}};
}

// Turns a challenge such as Digest realm="a, b", nonce=xyz into a map with lowercase names. A
// repeated name keeps its last value.
std::map<std::string, std::string> parseAuthParameters(std::string_view header)
{
    std::map<std::string, std::string> parameters;
    auto space = header.find(' ');
    // The first word is dropped as the scheme unless it holds '=', in which case the header starts
    // straight with a parameter.
    if (space != std::string_view::npos && header.substr(0, space).find('=') == std::string_view::npos)
        header.remove_prefix(space + 1);
    std::size_t i = 0;
    while (i < header.size()) {
        while (i < header.size() && (header[i] == ' ' || header[i] == ','))
            ++i;
        auto equals = header.find('=', i);
        // Whatever is left without a '=' is ignored.
        if (equals == std::string_view::npos)
            break;
        std::string name = Text::asciiLower(Text::trim(header.substr(i, equals - i)));
        i = equals + 1;
        std::string value;
        if (i < header.size() && header[i] == '"') {
            ++i;
            // Inside quotes a comma belongs to the value, and a backslash makes the next character
            // literal, so \" does not end it.
            while (i < header.size() && header[i] != '"') {
                if (header[i] == '\\' && i + 1 < header.size())
                    ++i;
                value += header[i++];
            }
            // Steps over the closing quote. If the quote was never closed, `i` ends up past the
            // size and the outer loop stops.
            ++i;
        } else {
            auto comma = header.find(',', i);
            value = std::string(
                Text::trim(header.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i)));
            i = comma == std::string_view::npos ? header.size() : comma;
        }
        parameters[name] = value;
    }
    return parameters;
}

// Builds the Digest form without qop, so the response depends on just the password hash, the nonce
// and the request hash. `uriPath` goes into both the hash and the uri field; the two must match
// for the receiver to get the same result.
std::string digestAuthorization(std::string_view user, std::string_view password, std::string_view realm,
    std::string_view nonce, std::string_view method, std::string_view uriPath)
{
    std::string ha1 = md5Hex(std::string(user) + ":" + std::string(realm) + ":" + std::string(password));
    std::string ha2 = md5Hex(std::string(method) + ":" + std::string(uriPath));
    std::string response = md5Hex(ha1 + ":" + std::string(nonce) + ":" + ha2);
    return "Digest username=\"" + std::string(user) + "\", realm=\"" + std::string(realm) + "\", nonce=\""
        + std::string(nonce) + "\", uri=\"" + std::string(uriPath) + "\", response=\"" + response + "\"";
}

}  // namespace telvane::airplay
