// The tolerant message reader: bare-LF lines, header case, bodies by Content-Length, pieces
// split anywhere, and the limits that make a message a protocol error.
#include "airplay/wire/HttpMessage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace telvane::pairing {
namespace {

// Hands out the given bytes a few at a time, then the end of the stream.
class ScriptedStream final : public Stream {
public:
    ScriptedStream(std::string data, size_t step) : data_(std::move(data)), step_(step) {}
    void write(const Bytes& data) override { written.append(data.begin(), data.end()); }
    size_t read(std::uint8_t* buffer, size_t capacity, double) override
    {
        size_t n = std::min({capacity, step_, data_.size() - at_});
        std::memcpy(buffer, data_.data() + at_, n);
        at_ += n;
        return n;
    }
    void close() override {}
    std::string written;

private:
    std::string data_;
    size_t step_;
    size_t at_ = 0;
};

TEST(HttpMessage, ReadsWhatReceiversSendInAnySplit)
{
    std::string wire = "HTTP/1.1 200 OK\nDate: Fri Dec 18 16:31:22 2026\r\ncontent-LENGTH: 5\r\n\r\nhello"
                       "RTSP/1.0 470 Connection Authorization Required\r\nCSeq: 3\r\n\r\n"
                       "POST /command RTSP/1.0\r\nCSeq: 41\r\nContent-Length: 0\r\n\r\n";
    for (size_t step : {1u, 7u, 4096u}) {
        SCOPED_TRACE(step);
        ScriptedStream stream(wire, step);
        MessageChannel channel(stream);
        Message first = channel.receive(1);
        EXPECT_EQ(first.status, 200);
        EXPECT_EQ(std::string(first.body.begin(), first.body.end()), "hello");
        EXPECT_EQ(first.header("Content-Length"), "5");
        Message second = channel.receive(1);
        EXPECT_EQ(second.protocol, "RTSP/1.0");
        EXPECT_EQ(second.status, 470);
        EXPECT_TRUE(second.body.empty());
        Message request = channel.receive(1);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/command");
        EXPECT_EQ(request.header("cseq"), "41");
        EXPECT_THROW(channel.receive(1), IoError);  // the end of the stream
    }
}

TEST(HttpMessage, RefusesWhatItCannotReadSafely)
{
    const std::string cases[] = {
        "HTTP/1.1 2x0 OK\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Long: " + std::string(17 * 1024, 'a') + "\r\n\r\n",
        "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n",
    };
    for (const auto& wire : cases) {
        ScriptedStream stream(wire, 4096);
        MessageChannel channel(stream);
        EXPECT_THROW(channel.receive(1), ProtocolError) << wire.substr(0, 60);
    }
}

TEST(HttpMessage, WritesContentLengthOnce)
{
    Message request;
    request.method = "POST";
    request.target = "/feedback";
    request.protocol = "RTSP/1.0";
    request.with("CSeq", "2").with("Content-Length", "99");
    ScriptedStream stream("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", 4096);
    MessageChannel channel(stream);
    EXPECT_EQ(channel.exchange(request, 1).status, 200);
    EXPECT_EQ(stream.written, "POST /feedback RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace telvane::pairing
