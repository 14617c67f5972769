// The encrypted framing that follows HAP pair-verify: each frame is a 2-byte little-endian
// plaintext length (at most 1024), the ChaCha20-Poly1305 ciphertext and its 16-byte tag, with
// the length bytes as AAD and a 64-bit counter per direction as nonce.
//
//   FrameCipher cipher(writeKey, readKey);
//   socket.write(cipher.seal(request));  Bytes plain = cipher.open(received, n);  // buffers partial frames
//   EncryptedStream secure(std::move(socket), writeKey, readKey);   // a ByteStream too
//
// Not thread-safe: one reader and one writer at a time, as on a connection.
#pragma once

#include "airplay/wire/Crypto.h"
#include "airplay/wire/Socket.h"

#include <memory>

#include <stdexcept>

namespace telvane::pairing {

class FramingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FrameCipher {
public:
    static constexpr size_t maxFrame = 1024;
    FrameCipher(Bytes writeKey, Bytes readKey);
    ~FrameCipher();

    // The plaintext as frames of at most 1024 bytes each.
    Bytes seal(const Bytes& plain);
    // Takes received bytes in any split and returns the plaintext of every frame completed by
    // them. Throws FramingError on a tag that does not match or a length over 1024; the stream
    // is unusable after that.
    Bytes open(const std::uint8_t* data, size_t size);
    // Bytes of an incomplete frame waiting for the rest.
    size_t pending() const { return buffer_.size(); }

private:
    Bytes writeKey_, readKey_;
    std::uint64_t writeCounter_ = 0, readCounter_ = 0;
    Bytes buffer_;
    bool broken_ = false;
};

// The keys for C, derived from pair-verify's shared secret.
struct ControlKeys {
    Bytes write, read;
    static ControlKeys control(const Bytes& shared);
    // The event channel's labels are the receiver's view: we write with its read key.
    static ControlKeys events(const Bytes& shared);
};

// The framing over a connection, with the connection's deadlines. receive() throws FramingError
// on a frame that fails; the stream is unusable after that.
class EncryptedStream final : public airplay::ByteStream {
public:
    EncryptedStream(std::unique_ptr<airplay::ByteStream> inner, Bytes writeKey, Bytes readKey);
    bool sendAll(std::string_view data, airplay::Deadline deadline) override;
    long receive(std::string& into, airplay::Deadline deadline, bool& timedOut) override;
    void shutdown() override { inner_->shutdown(); }

private:
    std::unique_ptr<airplay::ByteStream> inner_;
    FrameCipher cipher_;
    std::string raw_;
};

}  // namespace telvane::pairing
