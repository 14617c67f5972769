// Tolerant HTTP/1.1 reading and writing for the AirPlay connections and the media server.
#include "airplay/wire/HttpWire.h"

#include "support/Text.h"

#include <charconv>
#include <openssl/evp.h>

namespace telvane::airplay {

namespace {

// Cuts blanks and tabs from both ends but a carriage return only from the back, where a CRLF line
// leaves one. The result is a view into the caller's text, so it must not outlive that text.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The end of the head: after the first empty line, whether lines end in CRLF or LF.
std::size_t headEnd(const std::string& buffer, std::size_t& bodyStart)
{
    // Worked through on "A\r\n\r\nB": the first newline is at 2 and the line "A\r" is not empty,
    // so lineStart becomes 3. The next newline is at 4 and the line is "\r", so bodyStart becomes
    // 5 and 3 is returned. The head then keeps its last line break but not the empty line.
    std::size_t lineStart = 0;
    for (;;) {
        auto newline = buffer.find('\n', lineStart);
        // No empty line yet: bodyStart stays untouched, and read() takes npos as the sign to
        // receive more.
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

std::string md5Hex(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, high half first, so 0x3f becomes "3f" and an MD5 digest becomes
    // 32 characters. The digits must stay in lower case, because digestAuthorization() hashes this
    // text again.
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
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
    // Reached for a value outside the enumeration. The switch has no default, so a compiler can
    // warn when a new enumerator gets no text.
    return "connection error";
}

std::optional<std::string> HttpMessage::header(std::string_view name) const
{
    // Only the wanted name is lowered here; the stored keys must be in lower case already, as
    // parseHead() leaves them. A header added by hand with capitals is not found. With duplicates
    // the first one wins.
    std::string wanted = Text::asciiLower(name);
    for (const auto& [key, value] : headers)
        if (key == wanted)
            return value;
    return std::nullopt;
}

// Without a query find() gives npos, and substr() then returns the whole target.
std::string HttpMessage::path() const { return target.substr(0, target.find('?')); }

bool parseHead(std::string_view head, HttpReader::Kind kind, HttpMessage& message)
{
    // The lines are views into `head`, so nothing may change the underlying buffer until the parse
    // is done.
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        auto newline = head.find('\n');
        std::string_view line = head.substr(0, newline);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (newline == std::string_view::npos)
            break;
        head.remove_prefix(newline + 1);
    }
    // An empty head comes from a message that starts with an empty line; it is refused here before
    // lines.front() is used.
    if (lines.empty())
        return false;
    std::string_view first = lines.front();
    auto space = first.find(' ');
    if (space == std::string_view::npos)
        return false;
    if (kind == HttpReader::Kind::response) {
        if (!first.starts_with("HTTP/") && !first.starts_with("RTSP/"))
            return false;
        std::string_view rest = first.substr(space + 1);
        if (rest.size() < 3)
            return false;
        int status = 0;
        // Exactly three digits must be consumed. "RTSP/1.0 200 OK" leaves "200 OK", which gives
        // status 200 and reason "OK"; "20 OK" stops after two characters and is refused.
        auto [end, error] = std::from_chars(rest.data(), rest.data() + 3, status);
        if (error != std::errc() || end != rest.data() + 3 || status < 100 || status > 999)
            return false;
        message.status = status;
        message.reason = std::string(trim(rest.substr(3)));
    } else {
        // The target lies between the first two spaces. In "GET /rate?value=1 HTTP/1.1" they are
        // at 3 and 17, so it is the 13 characters from 4. Two spaces in a row would make it empty
        // and are refused.
        auto second = first.find(' ', space + 1);
        if (second == std::string_view::npos || second == space + 1)
            return false;
        // Fields are filled before the remaining checks run, so after a false return the message
        // may be half written and must be dropped, as read() does.
        message.method = std::string(first.substr(0, space));
        message.target = std::string(first.substr(space + 1, second - space - 1));
        std::string_view version = first.substr(second + 1);
        if (!version.starts_with("HTTP/1.") || message.target.empty())
            return false;
        for (char c : message.method)
            if (c < 'A' || c > 'Z')
                return false;
    }
    // Splits at the first colon, so a value may contain more of them. Names go in as lower case,
    // which header() depends on; values keep their case. Order and duplicates are kept.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos || colon == 0)
            return false;
        message.headers.emplace_back(Text::asciiLower(trim(lines[i].substr(0, colon))),
            std::string(trim(lines[i].substr(colon + 1))));
    }
    return true;
}

HttpReader::Result HttpReader::read(Socket& socket, Kind kind, Deadline deadline, const HttpLimits& limits,
    bool headOnly)
{
    std::size_t bodyStart = 0;
    std::size_t end;
    // The search runs before any receive, so a message already left in buffer_ by the previous
    // read is answered without touching the socket.
    while ((end = headEnd(buffer_, bodyStart)) == std::string::npos) {
        if (buffer_.size() > limits.headerBytes)
            return {std::nullopt, ReadFailure::tooLarge};
        bool timedOut = false;
        long got = socket.receive(buffer_, deadline, timedOut);
        if (got == 0)
            return {std::nullopt, ReadFailure::closed};
        if (got < 0)
            return {std::nullopt, timedOut ? ReadFailure::timeout : ReadFailure::error};
    }
    // The check inside the loop sees only heads that are still incomplete. One receive can bring
    // the rest of an oversized head together with its end, so the size is tested again here.
    if (end > limits.headerBytes)
        return {std::nullopt, ReadFailure::tooLarge};
    HttpMessage message;
    if (!parseHead(std::string_view(buffer_).substr(0, end), kind, message))
        return {std::nullopt, ReadFailure::malformed};
    // Bodies are measured by Content-Length alone, so any transfer coding other than "identity" is
    // refused rather than having its framing taken for content.
    if (auto encoding = message.header("transfer-encoding"); encoding && Text::asciiLower(*encoding) != "identity")
        return {std::nullopt, ReadFailure::malformed};
    // Stays 0 without a Content-Length or with headOnly: the body is then empty, and whatever
    // follows the head remains in buffer_.
    std::size_t length = 0;
    if (auto text = message.header("content-length"); text && !headOnly) {
        auto [at, error] = std::from_chars(text->data(), text->data() + text->size(), length);
        // The whole value must be digits: "12abc" stops early, "-1" and an empty value do not
        // parse, and a number too large for size_t reports an error. The limit is checked before
        // any of the body is awaited.
        if (error != std::errc() || at != text->data() + text->size())
            return {std::nullopt, ReadFailure::malformed};
        if (length > limits.bodyBytes)
            return {std::nullopt, ReadFailure::tooLarge};
    }
    // bodyStart never exceeds the buffer size, so the subtraction cannot wrap. With bodyStart 40,
    // length 10 and 45 bytes buffered, 5 are there and the loop receives more.
    while (buffer_.size() - bodyStart < length) {
        bool timedOut = false;
        long got = socket.receive(buffer_, deadline, timedOut);
        if (got == 0)
            return {std::nullopt, ReadFailure::closed};
        if (got < 0)
            return {std::nullopt, timedOut ? ReadFailure::timeout : ReadFailure::error};
    }
    message.body = buffer_.substr(bodyStart, length);
    // Head and body leave the buffer together, and only once the message is complete. What remains
    // is the start of the next message.
    buffer_.erase(0, bodyStart + length);
    // The failure value means nothing here; callers must test `message` first.
    return {std::move(message), ReadFailure::closed};
}

std::string requestHead(std::string_view method, std::string_view target, const HttpHeaders& headers,
    std::size_t bodySize)
{
    std::string head;
    head.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    for (const auto& [name, value] : headers)
        head.append(name).append(": ").append(value).append("\r\n");
    // Written even for a size of 0, and after the caller's headers, so those must not hold a
    // Content-Length of their own. The body itself is left for the caller to send.
    head.append("Content-Length: ").append(std::to_string(bodySize)).append("\r\n\r\n");
    return head;
}

std::map<std::string, std::string> parseAuthParameters(std::string_view header)
{
    std::map<std::string, std::string> parameters;
    auto space = header.find(' ');
    // Drops the scheme word. In `Digest realm="a"` the part before the first space has no equals
    // sign and goes; in `realm="a b"` it has one, so the text is kept whole.
    if (space != std::string_view::npos && header.substr(0, space).find('=') == std::string_view::npos)
        header.remove_prefix(space + 1);
    std::size_t i = 0;
    while (i < header.size()) {
        while (i < header.size() && (header[i] == ' ' || header[i] == ','))
            ++i;
        auto equals = header.find('=', i);
        if (equals == std::string_view::npos)
            break;
        std::string name = Text::asciiLower(trim(header.substr(i, equals - i)));
        i = equals + 1;
        std::string value;
        if (i < header.size() && header[i] == '"') {
            ++i;
            while (i < header.size() && header[i] != '"') {
                // A backslash is dropped and the character after it taken literally, so an escaped
                // quote does not end the value.
                if (header[i] == '\\' && i + 1 < header.size())
                    ++i;
                value += header[i++];
            }
            // Steps over the closing quote. If the quote was never closed, i ends one past the
            // size, which the loop conditions accept as the end.
            ++i;
        } else {
            auto comma = header.find(',', i);
            value = std::string(trim(header.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i)));
            i = comma == std::string_view::npos ? header.size() : comma;
        }
        // A repeated name overwrites the earlier value.
        parameters[name] = value;
    }
    return parameters;
}

std::string digestAuthorization(std::string_view user, std::string_view password, std::string_view realm,
    std::string_view nonce, std::string_view method, std::string_view uriPath)
{
    // The two inner hashes enter the last one as hex text, not as raw bytes. The uri sent below
    // must be the same path that was hashed here, as the receiver repeats the calculation with it.
    std::string ha1 = md5Hex(std::string(user) + ":" + std::string(realm) + ":" + std::string(password));
    std::string ha2 = md5Hex(std::string(method) + ":" + std::string(uriPath));
    std::string response = md5Hex(ha1 + ":" + std::string(nonce) + ":" + ha2);
    return "Digest username=\"" + std::string(user) + "\", realm=\"" + std::string(realm) + "\", nonce=\""
        + std::string(nonce) + "\", uri=\"" + std::string(uriPath) + "\", response=\"" + response + "\"";
}

std::string sixDecimals(double value)
{
    char text[64];
    // to_chars does not consult the locale, so the decimal separator is a dot everywhere: 0.5
    // gives "0.500000". A value whose digits do not fit in the 64 characters, such as 1e300, falls
    // back to "0.000000".
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return error == std::errc() ? std::string(text, end) : "0.000000";
}

}  // namespace telvane::airplay
