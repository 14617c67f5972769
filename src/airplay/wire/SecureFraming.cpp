// Sealing and opening the 1024-byte frames of an encrypted connection.
#include "airplay/wire/SecureFraming.h"

#include <algorithm>

namespace telvane::pairing {

// Cuts outgoing bytes into sealed, length-prefixed frames and turns received bytes back into
// plaintext, also as a wrapper around another ByteStream. A send is sealed whole and then handed
// to the inner stream; a receive feeds whatever arrives to the cipher until plaintext comes out.
// Each direction has its own key and a counter that moves on with each frame, so frames must be
// opened in the order they were sealed.
FrameCipher::FrameCipher(Bytes writeKey, Bytes readKey) : writeKey_(std::move(writeKey)), readKey_(std::move(readKey))
{
    if (writeKey_.size() != 32 || readKey_.size() != 32)
        throw FramingError("framing: keys must be 32 bytes");
}

FrameCipher::~FrameCipher()
{
    Crypto::wipe(writeKey_);
    Crypto::wipe(readKey_);
}

Bytes FrameCipher::seal(const Bytes& plain)
{
    Bytes out;
    size_t at = 0;
    // The body runs at least once, so empty input still gives one frame of 18 bytes (length and
    // tag). 2500 bytes become frames of 1024, 1024 and 452, 2554 bytes in all.
    do {
        size_t length = std::min(maxFrame, plain.size() - at);
        Bytes aad{static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
        Bytes chunk(plain.begin() + static_cast<std::ptrdiff_t>(at),
            plain.begin() + static_cast<std::ptrdiff_t>(at + length));
        Bytes sealed = Crypto::chachaSeal(writeKey_, Crypto::nonce64(writeCounter_++), chunk, aad);
        out.insert(out.end(), aad.begin(), aad.end());
        out.insert(out.end(), sealed.begin(), sealed.end());
        at += length;
    } while (at < plain.size());
    return out;
}

Bytes FrameCipher::open(const std::uint8_t* data, size_t size)
{
    if (broken_)
        throw FramingError("framing: the stream failed before");
    buffer_.insert(buffer_.end(), data, data + size);
    Bytes plain;
    size_t at = 0;
    while (buffer_.size() - at >= 2) {
        size_t length = buffer_[at] | static_cast<size_t>(buffer_[at + 1]) << 8;
        if (length > maxFrame) {
            broken_ = true;
            throw FramingError("framing: a frame longer than 1024 bytes");
        }
        // The rest of this frame has not arrived: a length of 5 needs 2 + 5 + 16 = 23 bytes. The
        // part stays in buffer_ and the read counter is untouched until a later call completes it.
        if (buffer_.size() - at < 2 + length + 16)
            break;
        Bytes aad(buffer_.begin() + static_cast<std::ptrdiff_t>(at), buffer_.begin() + static_cast<std::ptrdiff_t>(at + 2));
        Bytes sealed(buffer_.begin() + static_cast<std::ptrdiff_t>(at + 2),
            buffer_.begin() + static_cast<std::ptrdiff_t>(at + 2 + length + 16));
        try {
            Bytes frame = Crypto::chachaOpen(readKey_, Crypto::nonce64(readCounter_++), sealed, aad);
            plain.insert(plain.end(), frame.begin(), frame.end());
        } catch (const CryptoError&) {
            broken_ = true;
            throw FramingError("framing: a frame failed authentication");
        }
        at += 2 + length + 16;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    return plain;
}

ControlKeys ControlKeys::control(const Bytes& shared)
{
    return {Crypto::hkdf("SHA512", shared, "Control-Salt", "Control-Write-Encryption-Key", 32),
        Crypto::hkdf("SHA512", shared, "Control-Salt", "Control-Read-Encryption-Key", 32)};
}

ControlKeys ControlKeys::events(const Bytes& shared)
{
    return {Crypto::hkdf("SHA512", shared, "Events-Salt", "Events-Read-Encryption-Key", 32),
        Crypto::hkdf("SHA512", shared, "Events-Salt", "Events-Write-Encryption-Key", 32)};
}

EncryptedStream::EncryptedStream(std::unique_ptr<airplay::ByteStream> inner, Bytes writeKey, Bytes readKey)
    : inner_(std::move(inner)), cipher_(std::move(writeKey), std::move(readKey))
{
}

bool EncryptedStream::sendAll(std::string_view data, airplay::Deadline deadline)
{
    // Sealing uses up counters before anything is sent, so after a failed send the same data
    // cannot simply be sent again on this stream.
    Bytes sealed = cipher_.seal(bytes(data));
    return inner_->sendAll(std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()), deadline);
}

long EncryptedStream::receive(std::string& into, airplay::Deadline deadline, bool& timedOut)
{
    // Until a frame completes: a part of one is no plaintext yet.
    for (;;) {
        raw_.clear();
        long got = inner_->receive(raw_, deadline, timedOut);
        // A close between frames is an ordinary end and returns 0 below; with bytes pending the
        // data was cut short.
        if (got == 0 && cipher_.pending() > 0)
            throw FramingError("framing: the connection ended inside a frame");
        if (got <= 0)
            return got;
        Bytes plain = cipher_.open(reinterpret_cast<const std::uint8_t*>(raw_.data()), raw_.size());
        // A frame of length zero opens to nothing; returning its size would read as a closed
        // connection, so the loop goes on.
        if (!plain.empty()) {
            into.append(plain.begin(), plain.end());
            return static_cast<long>(plain.size());
        }
    }
}

}  // namespace telvane::pairing
