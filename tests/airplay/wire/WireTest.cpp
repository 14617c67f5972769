// Tolerant reading of receivers' messages, Digest answers and number formatting.
#include "airplay/wire/HttpWire.h"
#include "airplay/wire/Plist.h"

#include <gtest/gtest.h>

#include <clocale>
#include <sys/socket.h>
#include <unistd.h>

using namespace telvane::airplay;

namespace {

// Reads one message of `kind` from bytes written into a socket pair.
HttpReader::Result readFrom(const std::string& bytes, HttpReader::Kind kind, HttpLimits limits = {})
{
    // pair[0] is the reader's end and pair[1] plays the peer. The whole message is queued before
    // reading starts, on one thread, so it has to fit in the socket buffer. Shutting down the
    // write side lets the reader meet the end of the stream after the last byte instead of waiting
    // for the deadline.
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair);
    ::send(pair[1], bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(pair[1], SHUT_WR);
    Socket socket(pair[0]);
    HttpReader reader;
    auto result = reader.read(socket, kind, Deadline::in(2), limits);
    ::close(pair[1]);
    return result;
}

}  // namespace

TEST(HttpWire, ReadsKodisBareLfStatusLineAndAnyHeaderCase)
{
    // The status line ends in a bare LF while the headers end in CRLF, so both endings must work
    // within one message. The lookups below use a different letter case from the bytes sent.
    auto result = readFrom("HTTP/1.1 200 OK\nDate: Fri Dec 18 16:31:22 2026\r\nX-Apple-Session-ID: ab\r\n"
                           "content-length: 4\r\n\r\nbody",
        HttpReader::Kind::response);
    ASSERT_TRUE(result.message);
    EXPECT_EQ(result.message->status, 200);
    EXPECT_EQ(result.message->header("x-apple-session-id"), "ab");
    EXPECT_EQ(result.message->header("Content-Length"), "4");
    EXPECT_EQ(result.message->body, "body");

    // Here even the blank line that ends the headers is a bare LF.
    auto bare = readFrom("POST /event HTTP/1.1\nContent-Length: 0\n\n", HttpReader::Kind::request);
    ASSERT_TRUE(bare.message);
    EXPECT_EQ(bare.message->method, "POST");
    EXPECT_EQ(bare.message->path(), "/event");

    auto noLength = readFrom("HTTP/1.1 101 Switching Protocols\r\nUpgrade: PTTH/1.0\r\n\r\n", HttpReader::Kind::response);
    ASSERT_TRUE(noLength.message);
    EXPECT_TRUE(noLength.message->body.empty()) << "no Content-Length: no body";
}

TEST(HttpWire, RefusesWhatItCannotTrust)
{
    struct Case {
        std::string bytes;
        ReadFailure failure;
    };
    // The 2000000-byte case sends no body at all, so tooLarge must come from the declared length;
    // waiting for the body would end in closed. In the last case 5 of 10 promised bytes arrive
    // before the stream ends, which is a closed connection and not a short body to accept.
    std::vector<Case> cases{
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n", ReadFailure::malformed},
        {"HTTP/1.1 2x0 OK\r\n\r\n", ReadFailure::malformed},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n", ReadFailure::tooLarge},
        {"HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", ReadFailure::tooLarge},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", ReadFailure::closed},
    };
    // The messages quote 40 bytes at most, which keeps the 20,000-character header out of the test
    // output.
    for (const auto& c : cases) {
        auto result = readFrom(c.bytes, HttpReader::Kind::response);
        EXPECT_FALSE(result.message) << c.bytes.substr(0, 40);
        EXPECT_EQ(result.failure, c.failure) << c.bytes.substr(0, 40);
    }
}

TEST(HttpWire, DigestOverThePathWithoutQuery)
{
    // Both quoted and bare values must be read, and the quotes are not part of the value.
    auto parameters = parseAuthParameters("Digest realm=\"AirPlay\", nonce=\"4a1f\", opaque=x");
    EXPECT_EQ(parameters["realm"], "AirPlay");
    EXPECT_EQ(parameters["nonce"], "4a1f");
    EXPECT_EQ(parameters["opaque"], "x");
    // RFC 2617 without qop: MD5(MD5(user:realm:pw) ":" nonce ":" MD5(method ":" uri)).
    std::string header = digestAuthorization("AirPlay", "s3cret", "AirPlay", "4a1f", "POST", "/rate");
    // The header is compared as a whole, so field order, spacing and quoting count as well as the
    // hash. The second argument shows up only through `response`.
    EXPECT_EQ(header,
        "Digest username=\"AirPlay\", realm=\"AirPlay\", nonce=\"4a1f\", uri=\"/rate\", "
        "response=\"009ac3f792131d22c8d1b6f9ecdc92e7\"");
}

TEST(HttpWire, SixDecimalsWhateverTheLocale)
{
    // German number formatting writes a decimal comma, which would turn 30.5 into "30,500000".
    // setlocale returns null when that locale is not installed; nothing has changed then, and the
    // checks run in the current locale. They are EXPECT, not ASSERT, so the reset to "C" is
    // reached even if one fails and later tests are not affected.
    const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(sixDecimals(1), "1.000000");
    EXPECT_EQ(sixDecimals(30.5), "30.500000");
    if (old)
        std::setlocale(LC_NUMERIC, "C");
}

TEST(Plist, ReadsXmlAndBinaryLeniently)
{
    auto xml = Plist::parse("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>rate</key><real>1</real>"
                            "<key>readyToPlay</key><true/><key>error</key><dict><key>code</key><integer>-6707</integer>"
                            "</dict></dict></plist>");
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->number("rate"), 1.0);
    EXPECT_EQ(xml->boolean("readyToPlay"), true);
    // The code sits one dictionary further down, so it is read through the `error` entry.
    EXPECT_EQ(xml->find("error")->integer("code"), -6707);

    auto body = Plist::playBody("http://127.0.0.1:1/x/media.mp4", 0);
    ASSERT_EQ(body.substr(0, 8), "bplist00");
    auto binary = Plist::parse(body);
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->text("Content-Location"), "http://127.0.0.1:1/x/media.mp4");
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(binary->find("Start-Position"));
    EXPECT_TRUE(std::holds_alternative<double>(binary->find("Start-Position")->scalar)) << "a real, even for 0";
    EXPECT_EQ(binary->dict.size(), 2u);
    EXPECT_FALSE(Plist::parse("not a plist"));
}
