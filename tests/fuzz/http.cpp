// HTTP and RTSP messages from a peer, in pieces of any size: the reader returns a message or a
// failure within its limits, and never reads a body over them.
#include "airplay/wire/HttpMessage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace telvane::airplay;

// The input in pieces of `step` bytes, then the end.
class Pieces final : public ByteStream {
public:
    Pieces(std::string_view data, std::size_t step) : data_(data), step_(step) {}
    bool sendAll(std::string_view, Deadline) override { return true; }
    long receive(std::string& into, Deadline, bool& timedOut) override
    {
        timedOut = false;
        std::size_t n = std::min(step_, data_.size());
        into.append(data_.substr(0, n));
        data_.remove_prefix(n);
        return static_cast<long>(n);
    }
    void shutdown() override {}

private:
    std::string_view data_;
    std::size_t step_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the kind and the piece size; the rest is the stream.
    auto kind = data[0] & 0x80 ? HttpReader::Kind::request : HttpReader::Kind::response;
    std::size_t step = (data[0] & 0x7F) + 1;
    std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);
    HttpLimits limits{.headerBytes = 512, .bodyBytes = 256, .chunkLineBytes = 32};
    Pieces stream(wire, step);
    HttpReader reader;
    for (int i = 0; i < 8; ++i) {
        auto result = reader.read(stream, kind, Deadline::never(), limits);
        if (!result.message)
            break;
        if (result.message->body.size() > limits.bodyBytes)
            std::abort();
        (void)result.message->wire();
        (void)parseAuthParameters(result.message->header("WWW-Authenticate").value_or(""));
    }
    return 0;
}
