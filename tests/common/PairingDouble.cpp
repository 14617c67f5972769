// The stage-2 receiver double. Its SRP server, TLV8, framing and message parsing are its own;
// it shares only the OpenSSL calls (checked by the known-answer tests) with the sender.
#include "common/PairingDouble.h"

#include "airplay/wire/Crypto.h"

#include <openssl/bn.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/srp.h>
#pragma GCC diagnostic pop
#include <plist/plist.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvane::test {

namespace C = pairing::Crypto;
using pairing::bytes;
using pairing::concat;

namespace {

// Plays an AirPlay receiver on loopback, so a sender's pairing, encryption and playback can be
// tested without a device. acceptLoop() gives each connection a thread in serve(), which cuts the
// bytes into messages and answers by path. Pairing progress lives in that thread, while the paired
// keys, the playback clock and the record of what was seen are shared under lock_, and changed_
// wakes waitFor(). A finished HAP verify puts DoubleFraming between socket and parser from then
// on. SETUP starts an eventLoop() thread and /play with an http address a fetch() thread, and the
// destructor collects them all.
double clockNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// --- TLV8, the receiver's own reading ---
using Tlv = std::vector<std::pair<int, Bytes>>;
// The length field is one byte, so a longer value is split into items of the same type: the 384
// bytes of a 3072-bit number become 255 and 129.
Bytes tlvEncode(const Tlv& items)
{
    Bytes out;
    for (const auto& [type, value] : items) {
        size_t at = 0;
        // The loop body runs at least once, so an empty value still yields an item with length 0.
        do {
            size_t n = std::min<size_t>(255, value.size() - at);
            out.push_back(static_cast<std::uint8_t>(type));
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), value.begin() + static_cast<long>(at), value.begin() + static_cast<long>(at + n));
            at += n;
        } while (at < value.size());
    }
    return out;
}
// Joins neighbouring items of the same type, which undoes the split made by tlvEncode(). An item
// cut off at the end stops the reading, and what came before it is kept.
std::map<int, Bytes> tlvDecode(const Bytes& data)
{
    std::map<int, Bytes> out;
    int last = -1;
    for (size_t at = 0; at + 2 <= data.size();) {
        int type = data[at];
        size_t n = data[at + 1];
        if (at + 2 + n > data.size())
            break;
        Bytes& slot = out[type];
        // A type that returns after a different one starts afresh and replaces the earlier value.
        // Only direct neighbours are joined.
        if (type != last)
            slot.clear();
        slot.insert(slot.end(), data.begin() + static_cast<long>(at + 2), data.begin() + static_cast<long>(at + 2 + n));
        last = type;
        at += 2 + n;
    }
    return out;
}

// --- SRP, the server side ---
struct Bn {
    // Each object owns its number, wipes it when it is freed and cannot be copied, which would
    // free it twice.
    BIGNUM* p = BN_new();
    Bn() = default;
    explicit Bn(const Bytes& b) { BN_bin2bn(b.data(), static_cast<int>(b.size()), p); }
    ~Bn() { BN_clear_free(p); }
    Bn(const Bn&) = delete;
    // Big-endian with no leading zeros, so the length varies with the value. Hashes over bytes()
    // and over padded() differ when the top byte is zero.
    Bytes bytes() const
    {
        Bytes out(static_cast<size_t>(BN_num_bytes(p)));
        BN_bn2bin(p, out.data());
        return out;
    }
    // Fills up with zeros on the left to n bytes. The number must fit into n.
    Bytes padded(int n) const
    {
        Bytes out(static_cast<size_t>(n));
        BN_bn2binpad(p, out.data(), n);
        return out;
    }
};

struct SrpServer {
    // The digest name is used for all hashes of the exchange: SHA512 in HAP setup, SHA1 in the
    // legacy one.
    const char* H;
    // Chooses how check() derives K and in which form B enters the proof, the two places where the
    // legacy exchange differs beyond digest and group.
    bool legacyKey;
    // Both pointers lead into OpenSSL's built-in group tables and must not be freed here.
    const BIGNUM* N;
    const BIGNUM* g;
    BN_CTX* ctx = BN_CTX_new();
    Bn v, b, B, k;
    // A, K and m1 are filled by check(). serverProof() and the key derivations in serve() depend
    // on them, so check() has to come first.
    Bytes salt, user, A, K, m1;

    // Computes the verifier from the PIN and then the public value B, after which salt and B can
    // go to the sender. A new object means a new salt and a new secret b.
    SrpServer(int bits, const char* digest, bool legacy, const std::string& username, const std::string& pin)
        : H(digest), legacyKey(legacy), user(bytes(username))
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        SRP_gN* group = SRP_get_default_gN(std::to_string(bits).c_str());
#pragma GCC diagnostic pop
        N = group->N;
        g = group->g;
        int n = BN_num_bytes(N);
        Bn gBn;
        BN_copy(gBn.p, g);
        Bn nBn;
        BN_copy(nBn.p, N);
        // The multiplier is k = H(N | g), with g padded to the length of N. The sender must pad
        // alike, or no PIN would match.
        Bytes kh = C::digest(H, concat(nBn.bytes(), gBn.padded(n)));
        BN_bin2bn(kh.data(), static_cast<int>(kh.size()), k.p);
        salt = C::random(16);
        // x = H(salt | H(username:pin)). The name takes part, so a different username fails just
        // as a wrong PIN does.
        Bytes xh = C::digest(H, concat(salt, C::digest(H, bytes(username + ":" + pin))));
        Bn x(xh);
        // The verifier v = g^x mod N is what the later steps use, x itself is not kept.
        BN_mod_exp(v.p, g, x.p, N, ctx);
        Bytes br = C::random(32);
        BN_bin2bn(br.data(), 32, b.p);
        // B = k v + g^b
        Bn kv, gb;
        BN_mod_mul(kv.p, k.p, v.p, N, ctx);
        BN_mod_exp(gb.p, g, b.p, N, ctx);
        BN_mod_add(B.p, kv.p, gb.p, N, ctx);
    }
    ~SrpServer() { BN_CTX_free(ctx); }
    int size() const { return BN_num_bytes(N); }

    // Derives the session key from the sender's A and compares the sender's proof with the one
    // computed here. True means both sides used the same PIN.
    bool check(const Bytes& clientA, const Bytes& clientProof)
    {
        A = clientA;
        Bn a(A), u, vu, base, S, zero;
        // An A that is a multiple of N would make the shared secret 0 whatever the PIN, so SRP
        // demands that it be refused.
        BN_nnmod(zero.p, a.p, N, ctx);
        if (BN_is_zero(zero.p))
            return false;
        // u = H(A | B), both padded to the length of N so that leading zeros do not change the
        // hash.
        Bytes uh = C::digest(H, concat(a.padded(size()), B.padded(size())));
        BN_bin2bn(uh.data(), static_cast<int>(uh.size()), u.p);
        // These three steps give S = (A * v^u)^b mod N, which equals the sender's S when both
        // started from the same PIN.
        BN_mod_exp(vu.p, v.p, u.p, N, ctx);
        BN_mod_mul(base.p, a.p, vu.p, N, ctx);
        BN_mod_exp(S.p, base.p, b.p, N, ctx);
        Bytes s = S.bytes();
        // The legacy key is two SHA-1 hashes of S, with a counter of 0 and of 1 behind it, which
        // makes 40 bytes. The other exchange uses one digest of S, 64 bytes with SHA-512.
        if (legacyKey)
            K = concat(C::sha1(concat(s, Bytes{0, 0, 0, 0})), C::sha1(concat(s, Bytes{0, 0, 0, 1})));
        else
            K = C::digest(H, s);
        Bn nBn, gBn;
        BN_copy(nBn.p, N);
        BN_copy(gBn.p, g);
        // The proof covers H(N) xor H(g). Here g is hashed without padding, unlike in the
        // multiplier k.
        Bytes hn = C::digest(H, nBn.bytes()), hg = C::digest(H, gBn.bytes());
        for (size_t i = 0; i < hn.size(); ++i)
            hn[i] ^= hg[i];
        // B as it went out: legacy step 1 sends it padded to the modulus, HAP minimal.
        Bytes sentB = legacyKey ? B.padded(size()) : B.bytes();
        // A goes in exactly as it was received, while the hash for u pads it.
        Bytes expected = C::digest(H, concat(hn, C::digest(H, user), salt, A, sentB, K));
        // Kept because serverProof() hashes it, which ties the receiver's answer to this very
        // proof.
        m1 = clientProof;
        return expected == clientProof;
    }
    Bytes serverProof() const { return C::digest(H, concat(A, m1, K)); }
};

// --- plists ---
Bytes toBinary(plist_t dict)
{
    // Takes over dict and frees it, so callers must not touch or free it afterwards.
    char* out = nullptr;
    uint32_t n = 0;
    plist_to_bin(dict, &out, &n);
    Bytes wire(out, out + n);
    plist_to_bin_free(out);
    plist_free(dict);
    return wire;
}
// Returns null for an empty body or one that does not parse. A node that is returned belongs to
// the caller, who frees it.
plist_t parsePlist(const Bytes& body)
{
    plist_t node = nullptr;
    if (!body.empty())
        plist_from_memory(reinterpret_cast<const char*>(body.data()), static_cast<uint32_t>(body.size()), &node);
    return node;
}
// A null dict, a missing key and a value of another type all give empty bytes, so callers can pass
// on what they received without checking. The result is a copy and outlives the dict.
Bytes dataOf(plist_t dict, const char* key)
{
    plist_t item = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!item || plist_get_node_type(item) != PLIST_DATA)
        return {};
    char* value = nullptr;
    uint64_t n = 0;
    plist_get_data_val(item, &value, &n);
    Bytes out(value, value + n);
    free(value);
    return out;
}
// The names let a test check the type in which the sender wrote a /play key, for instance a real
// and not an integer.
std::string typeName(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_REAL: return "real";
    case PLIST_STRING: return "string";
    case PLIST_UINT: return "uint";
    case PLIST_BOOLEAN: return "bool";
    case PLIST_DICT: return "dict";
    case PLIST_DATA: return "data";
    default: return "other";
    }
}

// --- messages ---
struct Msg {
    // Serves for requests and answers alike: word(1) is the path of a request and the status code
    // of an answer.
    std::string start;  // the first line
    std::map<std::string, std::string> headers;  // lower-case names
    Bytes body;
    // For "RTSP/1.0 200 OK" word(1) is "200". After the last word find() gives npos, and substr()
    // then runs to the end of the line.
    std::string word(int i) const
    {
        size_t at = 0;
        for (int k = 0; k < i; ++k)
            at = start.find(' ', at) + 1;
        return start.substr(at, start.find(' ', at) - at);
    }
};
// Takes one complete message off the front of the buffer. While the head or part of the body is
// still to come it returns false and leaves the buffer alone, so the caller reads more and asks
// again. Bytes of a following message stay for the next call.
bool takeMessage(Bytes& buffer, Msg& out)
{
    std::string text(buffer.begin(), buffer.end());
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    Msg m;
    size_t lineEnd = text.find("\r\n");
    m.start = text.substr(0, lineEnd);
    size_t at = lineEnd + 2;
    while (at < end) {
        size_t next = text.find("\r\n", at);
        std::string line = text.substr(at, next - at);
        // Header names are case-insensitive, so they are stored in lower case and looked up that
        // way.
        size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        m.headers[name] = value;
        at = next + 2;
    }
    // Without a Content-Length the body is taken as empty.
    size_t length = m.headers.count("content-length") ? std::stoul(m.headers["content-length"]) : 0;
    // The 4 is the blank line that ends the head. If it is found at 40 and the length is 10, the
    // message needs 54 bytes.
    if (buffer.size() < end + 4 + length)
        return false;
    m.body.assign(buffer.begin() + static_cast<long>(end + 4), buffer.begin() + static_cast<long>(end + 4 + length));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(end + 4 + length));
    out = std::move(m);
    return true;
}

Bytes response(const std::string& protocol, int status, const Bytes& body = {}, const std::string& type = "",
    const std::string& cseq = "")
{
    // HTTP answers end their status line in a bare LF, as one receiver does.
    std::string head = protocol + " " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                       (protocol == "HTTP/1.1" ? "\n" : "\r\n");
    head += "Date: Fri Dec 18 16:31:22 2026\r\n";
    // RTSP matches answers to requests by CSeq, so the RTSP handlers pass the request's number
    // through. An empty value leaves the header out.
    if (!cseq.empty())
        head += "CSeq: " + cseq + "\r\n";
    if (!type.empty())
        head += "Content-Type: " + type + "\r\n";
    // Sent even for an empty body, so the sender knows where the answer ends on a connection that
    // stays open.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// send() may take just part of the data, hence the loop. It gives up quietly on an error, and
// MSG_NOSIGNAL keeps a closed peer from ending the process with SIGPIPE.
void sendAll(int fd, const Bytes& data)
{
    size_t at = 0;
    while (at < data.size()) {
        ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += static_cast<size_t>(n);
    }
}

// Opens a TCP or UDP socket on a free port and reports that port. The caller owns the socket.
int listenLoopback(int type, int& port)
{
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one. getsockname() then reads which one
    // it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (type == SOCK_STREAM)
        ::listen(fd, 8);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// Cuts the plaintext into frames of up to 1024 bytes: a two-byte length, the ciphertext and a
// 16-byte tag. 1500 bytes become frames of 1024 and 476 and take 1536 bytes on the wire.
Bytes DoubleFraming::seal(const Bytes& plain, bool tamper)
{
    Bytes out;
    for (size_t at = 0; at < plain.size(); at += 1024) {
        size_t n = std::min<size_t>(1024, plain.size() - at);
        // Low byte first, so 476 is sent as DC 01. The length is not encrypted but goes in as
        // additional data, so changing it breaks the tag.
        Bytes aad{static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)};
        Bytes chunk(plain.begin() + static_cast<long>(at), plain.begin() + static_cast<long>(at + n));
        // The counter moves on by one with each frame. Both ends count for themselves, so a frame
        // skipped or sealed twice would make all later ones unreadable.
        Bytes sealed = C::chachaSeal(writeKey_, C::nonce64(writeCount_++), chunk, aad);
        // Flips a bit in the last byte of the first frame, which lies in its tag, so the sender
        // has to reject the frame.
        if (tamper && at == 0)
            sealed.back() ^= 0x01;
        out.insert(out.end(), aad.begin(), aad.end());
        out.insert(out.end(), sealed.begin(), sealed.end());
    }
    return out;
}

// Appends the plaintext of all complete frames to plain and keeps a partial one in pending_ for
// the next call. True can therefore mean that nothing new came out, and false means the stream is
// broken for good.
bool DoubleFraming::open(const Bytes& data, Bytes& plain)
{
    pending_.insert(pending_.end(), data.begin(), data.end());
    while (pending_.size() >= 2) {
        size_t n = pending_[0] | pending_[1] << 8;
        // seal() never makes a longer frame, so a larger length is garbage or plaintext, and
        // waiting for its bytes would be pointless.
        if (n > 1024)
            return false;
        // 18 is the two length bytes plus the 16-byte tag: a frame with n = 476 needs 494 bytes.
        if (pending_.size() < n + 18)
            return true;
        Bytes aad(pending_.begin(), pending_.begin() + 2);
        Bytes sealed(pending_.begin() + 2, pending_.begin() + static_cast<long>(n + 18));
        try {
            // The counter moves even when the tag fails, so reading cannot go on after that and
            // serve() drops the connection.
            Bytes frame = C::chachaOpen(readKey_, C::nonce64(readCount_++), sealed, aad);
            plain.insert(plain.end(), frame.begin(), frame.end());
        } catch (const pairing::CryptoError&) {
            return false;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n + 18));
    }
    return true;
}

PairingDouble::PairingDouble(Options options) : options_(std::move(options)), accessorySeed_(C::random(32))
{
    // Listening before the thread starts means the port is known, and connections are queued, as
    // soon as the constructor returns.
    listener_ = listenLoopback(SOCK_STREAM, port_);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

PairingDouble::~PairingDouble()
{
    // Set first, so loops that wake up see it. Shutting down the listener wakes the accept call,
    // and after the join no new connection can be added.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptThread_.join();
    // Connection threads may still start an event thread: take them out until none is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard guard(lock_);
            // Wakes threads that are blocked in recv(). It is repeated in each round because a
            // thread may have added a socket since the last one.
            for (int fd : fds_)
                ::shutdown(fd, SHUT_RDWR);
            // Takes the threads out so that they are joined without the lock, which they may need
            // themselves to finish.
            threads.swap(threads_);
        }
        if (threads.empty())
            break;
        for (auto& thread : threads)
            thread.join();
    }
    // Closed only after all threads have ended. Closing earlier would free the number for reuse
    // while a thread still reads from it.
    for (int fd : fds_)
        ::close(fd);
    ::close(listener_);
}

// Returns a copy, so a test can look at it at leisure while connections go on changing the
// original.
PairingDouble::Seen PairingDouble::seen() const
{
    std::lock_guard guard(lock_);
    return seen_;
}

// Checks at once and again after each change announced through changed_. The condition runs with
// lock_ held, so it should just look at its argument. At the timeout the result is what the
// condition says then.
bool PairingDouble::waitFor(const std::function<bool(const Seen&)>& done, double timeout) const
{
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::duration<double>(timeout), [&] { return done(seen_); });
}

// Makes the receiver forget its senders, so that the next verify of either kind is refused.
// Connections that are already encrypted keep their keys.
void PairingDouble::forgetPairings()
{
    std::lock_guard guard(lock_);
    hapPairings_.clear();
    legacyKeys_.clear();
    seen_.pairings = 0;
    seen_.legacyPairings = 0;
}

// Holds received bytes as they came, so encrypted after a verify, and replies before sealing.
// Event and media connections are not part of it.
std::string PairingDouble::wireLog() const
{
    std::lock_guard guard(lock_);
    return wire_;
}

void PairingDouble::acceptLoop()
{
    while (!stopping_) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // This is the way out when the destructor shuts the listener down.
        if (fd < 0)
            return;
        // Socket and thread are recorded under one lock, so the destructor does not find one
        // without the other.
        std::lock_guard guard(lock_);
        fds_.push_back(fd);
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

void PairingDouble::serve(int fd)
{
    Bytes inbox, plainInbox;
    // Null while the connection is in the clear. Its presence is what switches reading and
    // replying to encryption.
    std::unique_ptr<DoubleFraming> framing;
    std::unique_ptr<SrpServer> srp;
    // verifyShared outlives the verify step, because SETUP passes it on for the keys of the event
    // channel.
    Bytes verifyShared, verifyTheirs, verifyOurs, verifySecret;
    std::unique_ptr<C::AesCtr> legacyCtr;
    Bytes legacyClientX, legacyClientEd, legacyOurX;
    bool tamperPending = false;
    bool played = false;

    // Changes the shared record under lock_ and wakes waiting tests. The change runs with the lock
    // held, so it must not call position(), setRate() or reply(), which take it too.
    auto note = [&](std::function<void(Seen&)> change) {
        std::lock_guard guard(lock_);
        change(seen_);
        changed_.notify_all();
    };
    auto reply = [&](const Bytes& wire) {
        {
            std::lock_guard guard(lock_);
            wire_.append(wire.begin(), wire.end());
        }
        if (framing) {
            // The tamper flag is used up by one reply, so later frames are correct again.
            sendAll(fd, framing->seal(wire, tamperPending));
            tamperPending = false;
        } else {
            sendAll(fd, wire);
        }
    };
    auto position = [&]() {
        std::lock_guard guard(lock_);
        // The position is computed and not ticked: from base 10 at rate 1 it is 12.5 after 2.5
        // seconds, and at rate 0 it stands still. It does not pass the duration.
        double p = positionBase_ + (clockNow() - positionSince_) * seen_.rate;
        return std::min(p, options_.duration);
    };
    auto setRate = [&](double rate) {
        std::lock_guard guard(lock_);
        // Adds the time played at the old rate to the base before the rate changes. Otherwise the
        // new rate would apply to the past as well, and a pause would jump back to the last base.
        positionBase_ = std::min(positionBase_ + (clockNow() - positionSince_) * seen_.rate, options_.duration);
        positionSince_ = clockNow();
        seen_.rate = rate;
        seen_.playing = seen_.loaded && rate > 0.5;
        changed_.notify_all();
    };

    for (;;) {
        std::uint8_t chunk[8192];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        Bytes raw(chunk, chunk + n);
        {
            std::lock_guard guard(lock_);
            wire_.append(raw.begin(), raw.end());
        }
        if (framing) {
            if (!framing->open(raw, plainInbox))
                break;  // a frame that fails its tag ends the connection
            inbox.insert(inbox.end(), plainInbox.begin(), plainInbox.end());
            plainInbox.clear();
        } else {
            inbox.insert(inbox.end(), raw.begin(), raw.end());
        }
        Msg m;
        // One read can bring several messages or a part of one, so this goes on until no complete
        // message is left.
        while (takeMessage(inbox, m)) {
            std::string method = m.word(0), target = m.word(1), protocol = m.word(2);
            // Without a question mark find() gives npos and substr() keeps the whole target.
            std::string path = target.substr(0, target.find('?'));
            std::string cseq = m.headers.count("cseq") ? m.headers["cseq"] : "";
            // Recorded before the request is handled, so refused and unanswered ones show up as
            // well.
            note([&](Seen& s) { s.requests.push_back(method + " " + path); });

            if (path == "/pair-pin-start") {
                note([](Seen& s) { ++s.pinStarts; });
                reply(response(protocol, 200));
            } else if (path == "/pair-setup") {
                auto items = tlvDecode(m.body);
                // TLV type 6 carries the step number. 0 stands for a missing one and leads to the
                // error branch.
                int state = items.count(6) ? items[6].at(0) : 0;
                if (state == 1) {
                    if (options_.setupError) {
                        Tlv error{{6, {2}}, {7, {static_cast<std::uint8_t>(options_.setupError)}}};
                        // Error 3 also carries the waiting time as type 8, four bytes with the low
                        // one first: 300 seconds are 2C 01 00 00.
                        if (options_.setupError == 3)
                            error.push_back({8, {static_cast<std::uint8_t>(options_.backOffSeconds),
                                static_cast<std::uint8_t>(options_.backOffSeconds >> 8),
                                static_cast<std::uint8_t>(options_.backOffSeconds >> 16),
                                static_cast<std::uint8_t>(options_.backOffSeconds >> 24)}});
                        reply(response(protocol, 200, tlvEncode(error), "application/octet-stream"));
                        continue;
                    }
                    // Each first step starts a new exchange and drops the old one, so the sender
                    // can try again on the same connection. HAP fixes the username to
                    // "Pair-Setup".
                    srp = std::make_unique<SrpServer>(3072, "SHA512", false, "Pair-Setup", options_.pin);
                    reply(response(protocol, 200, tlvEncode({{6, {2}}, {2, srp->salt}, {3, srp->B.bytes()}}),
                        "application/octet-stream"));
                } else if (state == 3 && srp) {
                    // Item 3 is the sender's public value and item 4 its proof. A wrong PIN shows
                    // up here and is answered with error 2.
                    if (!srp->check(items[3], items[4])) {
                        reply(response(protocol, 200, tlvEncode({{6, {4}}, {7, {2}}}), "application/octet-stream"));
                        continue;
                    }
                    Bytes proof = srp->serverProof();
                    // Damages the proof after the PIN was accepted, so a test can see whether the
                    // sender checks the receiver in turn.
                    if (options_.badServerProof)
                        proof[0] ^= 1;
                    reply(response(protocol, 200, tlvEncode({{6, {4}}, {4, proof}}), "application/octet-stream"));
                } else if (state == 5 && srp) {
                    // The key comes from the SRP session key, so only a sender that knew the PIN
                    // can seal a readable message here.
                    Bytes key = C::hkdf("SHA512", srp->K, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info", 32);
                    Bytes inner;
                    try {
                        inner = C::chachaOpen(key, C::nonceLabel("PS-Msg05"), items[5]);
                    } catch (const pairing::CryptoError&) {
                        reply(response(protocol, 200, tlvEncode({{6, {6}}, {7, {2}}}), "application/octet-stream"));
                        continue;
                    }
                    auto sub = tlvDecode(inner);
                    Bytes signKey = C::hkdf("SHA512", srp->K, "Pair-Setup-Controller-Sign-Salt",
                        "Pair-Setup-Controller-Sign-Info", 32);
                    // The sender signs a value derived from the session, its id and its public
                    // key. This shows that it holds the private key it wants to register and ties
                    // it to this exchange.
                    if (!C::ed25519Verify(sub[3], concat(signKey, sub[1], sub[3]), sub[10])) {
                        reply(response(protocol, 200, tlvEncode({{6, {6}}, {7, {2}}}), "application/octet-stream"));
                        continue;
                    }
                    {
                        std::lock_guard guard(lock_);
                        // Stored under the sender's id, so pairing again with the same id replaces
                        // the key and does not raise the count. Any later connection can verify
                        // against it.
                        hapPairings_[std::string(sub[1].begin(), sub[1].end())] = sub[3];
                        seen_.pairings = static_cast<int>(hapPairings_.size());
                        changed_.notify_all();
                    }
                    Bytes ourPublic = C::ed25519Public(accessorySeed_);
                    Bytes id = bytes(accessoryId_);
                    Bytes accessoryKey = C::hkdf("SHA512", srp->K, "Pair-Setup-Accessory-Sign-Salt",
                        "Pair-Setup-Accessory-Sign-Info", 32);
                    // With the option set, a random key signs while the message still names the
                    // real public key, so the sender's signature check must fail.
                    Bytes signer = options_.badAccessorySignature ? C::random(32) : accessorySeed_;
                    Bytes signature = C::ed25519Sign(signer, concat(accessoryKey, id, ourPublic));
                    // Steps 5 and 6 share one key, and the different nonce labels keep a nonce
                    // from being used twice with it.
                    Bytes sealed = C::chachaSeal(key, C::nonceLabel("PS-Msg06"),
                        tlvEncode({{1, id}, {3, ourPublic}, {10, signature}}));
                    reply(response(protocol, 200, tlvEncode({{6, {6}}, {5, sealed}}), "application/octet-stream"));
                } else {
                    // Reached for an unknown step, or for step 3 or 5 without a first step on this
                    // connection.
                    reply(response(protocol, 200, tlvEncode({{6, {2}}, {7, {1}}}), "application/octet-stream"));
                }
            } else if (path == "/pair-verify" && m.headers.count("x-apple-hkp")) {
                // The header X-Apple-HKP marks the HAP form of /pair-verify, so this branch must
                // stand before the legacy one for the same path.
                auto items = tlvDecode(m.body);
                int state = items.count(6) ? items[6].at(0) : 0;
                if (state == 1) {
                    note([](Seen& s) { ++s.verifies; });
                    // A new key pair for every verify, so each connection gets its own shared
                    // secret. The long-term key only signs.
                    verifySecret = C::random(32);
                    verifyOurs = C::x25519Public(verifySecret);
                    verifyTheirs = items[3];
                    verifyShared = C::x25519Shared(verifySecret, verifyTheirs);
                    Bytes key =
                        C::hkdf("SHA512", verifyShared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info", 32);
                    Bytes id = bytes(accessoryId_);
                    // Signs both temporary keys, ours first, with the id between them. The
                    // sender's signature in step 3 has the two keys the other way round.
                    Bytes signature = C::ed25519Sign(accessorySeed_, concat(verifyOurs, id, verifyTheirs));
                    Bytes sealed = C::chachaSeal(key, C::nonceLabel("PV-Msg02"), tlvEncode({{1, id}, {10, signature}}));
                    reply(response(protocol, 200, tlvEncode({{6, {2}}, {3, verifyOurs}, {5, sealed}}),
                        "application/octet-stream"));
                } else if (state == 3 && !verifyShared.empty()) {
                    Bytes key =
                        C::hkdf("SHA512", verifyShared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info", 32);
                    bool good = false;
                    try {
                        auto sub = tlvDecode(C::chachaOpen(key, C::nonceLabel("PV-Msg03"), items[5]));
                        // The lock stays until the signature is checked, because found points into
                        // the shared table, which forgetPairings() may clear.
                        std::lock_guard guard(lock_);
                        auto found = hapPairings_.find(std::string(sub[1].begin(), sub[1].end()));
                        // An unknown id, a wrong signature and a message that does not decrypt all
                        // end in the same answer, error 2.
                        good = found != hapPairings_.end() &&
                               C::ed25519Verify(found->second, concat(verifyTheirs, sub[1], verifyOurs), sub[10]);
                    } catch (const pairing::CryptoError&) {
                    }
                    if (!good) {
                        reply(response(protocol, 200, tlvEncode({{6, {4}}, {7, {2}}}), "application/octet-stream"));
                        continue;
                    }
                    // Has to go out before framing is set, since reply() would seal it and the
                    // sender still expects this answer in the clear.
                    reply(response(protocol, 200, tlvEncode({{6, {4}}}), "application/octet-stream"));
                    // From here on C is encrypted; the receiver reads with the sender's write key.
                    framing = std::make_unique<DoubleFraming>(
                        C::hkdf("SHA512", verifyShared, "Control-Salt", "Control-Read-Encryption-Key", 32),
                        C::hkdf("SHA512", verifyShared, "Control-Salt", "Control-Write-Encryption-Key", 32));
                    tamperPending = options_.tamperAfterVerify;
                    // Bytes that came in the same read as M3 are already encrypted.
                    Bytes rest;
                    // The swap empties inbox, so open() fills it with decrypted bytes alone. A
                    // frame that is not complete waits inside framing for the next read.
                    rest.swap(inbox);
                    if (!framing->open(rest, inbox))
                        break;
                }
            } else if (path == "/pair-setup-pin") {
                // The three legacy steps share one path and are told apart by the key they carry:
                // "method", then "proof", then "epk".
                plist_t body = parsePlist(m.body);
                if (body && plist_dict_get_item(body, "method")) {
                    char* user = nullptr;
                    plist_get_string_val(plist_dict_get_item(body, "user"), &user);
                    // The legacy exchange uses the 2048-bit group with SHA-1, and the sender
                    // chooses the username.
                    srp = std::make_unique<SrpServer>(2048, "SHA1", true, user ? user : "", options_.pin);
                    free(user);
                    plist_t answer = plist_new_dict();
                    // 256 bytes are the full 2048 bits. check() hashes B in the same padded form,
                    // so the two must change together.
                    Bytes B = srp->B.padded(256);
                    plist_dict_set_item(answer, "pk", plist_new_data(reinterpret_cast<const char*>(B.data()), B.size()));
                    plist_dict_set_item(answer, "salt",
                        plist_new_data(reinterpret_cast<const char*>(srp->salt.data()), srp->salt.size()));
                    reply(response(protocol, 200, toBinary(answer), "application/x-apple-binary-plist"));
                } else if (body && plist_dict_get_item(body, "proof") && srp) {
                    if (!srp->check(dataOf(body, "pk"), dataOf(body, "proof"))) {
                        reply(response(protocol, 470));
                    } else {
                        Bytes proof = srp->serverProof();
                        if (options_.badServerProof)
                            proof[0] ^= 1;
                        plist_t answer = plist_new_dict();
                        plist_dict_set_item(
                            answer, "proof", plist_new_data(reinterpret_cast<const char*>(proof.data()), proof.size()));
                        reply(response(protocol, 200, toBinary(answer), "application/x-apple-binary-plist"));
                    }
                } else if (body && plist_dict_get_item(body, "epk") && srp) {
                    // Key and IV are the first 16 bytes of two SHA-512 hashes over a label and the
                    // session key.
                    Bytes key = C::sha512(concat(bytes("Pair-Setup-AES-Key"), srp->K));
                    Bytes iv = C::sha512(concat(bytes("Pair-Setup-AES-IV"), srp->K));
                    key.resize(16);
                    iv.resize(16);
                    // The sender raises the last IV byte by one before sealing, so the receiver
                    // must do the same. Only that byte changes: 0F becomes 10.
                    iv[15] = static_cast<std::uint8_t>(iv[15] + 1);
                    try {
                        Bytes publicKey = C::aesGcmOpen(key, iv, dataOf(body, "epk"), dataOf(body, "authTag"));
                        {
                            std::lock_guard guard(lock_);
                            // The table is a set of public keys without ids. Registering a known
                            // key again leaves the count as it was.
                            legacyKeys_.insert(publicKey);
                            seen_.legacyPairings = static_cast<int>(legacyKeys_.size());
                            changed_.notify_all();
                        }
                        if (!options_.legacyKeyInSetup) {
                            reply(response(protocol, 200));
                        } else {
                            // Our own key back, sealed under the next IV.
                            iv[15] = static_cast<std::uint8_t>(iv[15] + 1);
                            // AES-GCM must not use the same key and IV twice, hence the second
                            // increase before the receiver seals its own key.
                            auto sealed = C::aesGcmSeal(key, iv, C::ed25519Public(accessorySeed_));
                            plist_t answer = plist_new_dict();
                            plist_dict_set_item(answer, "epk", plist_new_data(reinterpret_cast<const char*>(
                                sealed.ciphertext.data()), sealed.ciphertext.size()));
                            plist_dict_set_item(answer, "authTag",
                                plist_new_data(reinterpret_cast<const char*>(sealed.tag.data()), sealed.tag.size()));
                            reply(response(protocol, 200, toBinary(answer), "application/x-apple-binary-plist"));
                        }
                    } catch (const pairing::CryptoError&) {
                        reply(response(protocol, 470));
                    }
                } else {
                    reply(response(protocol, 400));
                }
                // Freed once here for all branches, which is possible because dataOf() hands out
                // copies.
                if (body)
                    plist_free(body);
            } else if (path == "/pair-verify") {
                // The body is 4 leading bytes followed by 64: two 32-byte keys in the first step,
                // a signature in the second. The first byte, 1 or 0, tells the steps apart.
                if (m.body.size() == 68 && m.body[0] == 1) {
                    legacyClientX.assign(m.body.begin() + 4, m.body.begin() + 36);
                    legacyClientEd.assign(m.body.begin() + 36, m.body.end());
                    bool known;
                    {
                        std::lock_guard guard(lock_);
                        // A key that did not go through /pair-setup-pin, or was forgotten since,
                        // is refused before any signature is made.
                        known = legacyKeys_.count(legacyClientEd) > 0;
                    }
                    if (!known) {
                        reply(response(protocol, 470));
                        continue;
                    }
                    Bytes secret = C::random(32);
                    legacyOurX = C::x25519Public(secret);
                    Bytes shared = C::x25519Shared(secret, legacyClientX);
                    Bytes key = C::sha512(concat(bytes("Pair-Verify-AES-Key"), shared));
                    Bytes iv = C::sha512(concat(bytes("Pair-Verify-AES-IV"), shared));
                    key.resize(16);
                    iv.resize(16);
                    // Lives beyond this request because both steps use one key stream. The
                    // receiver's signature takes its first 64 bytes, and the sender's is decrypted
                    // with those that follow.
                    legacyCtr = std::make_unique<C::AesCtr>(key, iv);
                    note([](Seen& s) { ++s.verifies; });
                    Bytes signer = options_.badLegacyVerifySignature ? C::random(32) : accessorySeed_;
                    // Signs our temporary key followed by the sender's, and the second step
                    // expects the opposite order.
                    Bytes signature = legacyCtr->apply(C::ed25519Sign(signer, concat(legacyOurX, legacyClientX)));
                    reply(response(protocol, 200, concat(legacyOurX, signature), "application/octet-stream"));
                } else if (m.body.size() == 68 && m.body[0] == 0 && legacyCtr) {
                    Bytes signature = legacyCtr->apply(Bytes(m.body.begin() + 4, m.body.end()));
                    bool good = C::ed25519Verify(legacyClientEd, concat(legacyClientX, legacyOurX), signature);
                    // A legacy verify sets neither framing nor verifyShared, so this connection
                    // and its event channel stay in the clear.
                    reply(response(protocol, good ? 200 : 470));
                } else {
                    reply(response(protocol, 400));
                }
            } else if (path == "/server-info") {
                // Stands for a receiver that answers /server-info only to requests with a session
                // id.
                if (options_.serverInfoNeedsSessionId && !m.headers.count("x-apple-session-id")) {
                    reply(response(protocol, 400));
                    continue;
                }
                std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                  "<key>deviceid</key><string>" + std::string(deviceId) + "</string>"
                                  "<key>features</key><integer>" + std::to_string(options_.serverInfoFeatures) +
                                  "</integer><key>model</key><string>AppleTV6,2</string>"
                                  "</dict></plist>";
                reply(response(protocol, 200, bytes(xml), "text/x-apple-plist+xml"));
            } else if (method == "SETUP") {
                plist_t body = parsePlist(m.body);
                std::vector<std::string> keys;
                uint64_t timingPort = 0;
                if (body) {
                    plist_dict_iter it = nullptr;
                    plist_dict_new_iter(body, &it);
                    for (;;) {
                        char* key = nullptr;
                        plist_t value = nullptr;
                        // A null key marks the end of the dict. The key is a copy to be freed,
                        // while the value still belongs to the dict.
                        plist_dict_next_item(body, it, &key, &value);
                        if (!key)
                            break;
                        keys.emplace_back(key);
                        if (std::string(key) == "timingPort" && plist_get_node_type(value) == PLIST_UINT)
                            plist_get_uint_val(value, &timingPort);
                        free(key);
                    }
                    free(it);
                    plist_free(body);
                }
                bool encrypted = framing != nullptr;
                note([&](Seen& s) {
                    s.setupKeys = keys;
                    s.encryptedSetup = encrypted;
                });
                int eventPort = 0;
                // Already listening when the reply names its port, so the sender may connect at
                // once, before eventLoop() runs. That thread takes over the socket and closes it.
                int eventListener = listenLoopback(SOCK_STREAM, eventPort);
                plist_t answer = plist_new_dict();
                plist_dict_set_item(answer, "eventPort", plist_new_uint(static_cast<uint64_t>(eventPort)));
                plist_dict_set_item(answer, "timingPort", plist_new_uint(0));
                reply(response(protocol, 200, toBinary(answer), "application/x-apple-binary-plist", cseq));
                {
                    std::lock_guard guard(lock_);
                    // The thread gets its own copy of the shared secret, because this connection
                    // and its variables may be gone first.
                    threads_.emplace_back(
                        [this, eventListener, shared = verifyShared] { eventLoop(eventListener, shared); });
                }
                // The timing check: one NTP-like request to the sender's responder.
                if (timingPort) {
                    int udpPort = 0;
                    // The check runs in this thread and can hold up the connection for 5 seconds.
                    // The sender has to answer it without waiting for another RTSP reply.
                    int udp = listenLoopback(SOCK_DGRAM, udpPort);
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    to.sin_port = htons(static_cast<uint16_t>(timingPort));
                    std::uint8_t request[32] = {0x80, 0xD2, 0x00, 0x07};
                    // Fills bytes 24 to 31 with the recognisable values 24 to 31. A good reply
                    // brings them back in bytes 8 to 15.
                    for (int i = 24; i < 32; ++i)
                        request[i] = static_cast<std::uint8_t>(i);  // our send time
                    ::sendto(udp, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                    pollfd waiter{udp, POLLIN, 0};
                    std::uint8_t answerBytes[64];
                    ssize_t got = ::poll(&waiter, 1, 5000) == 1 ? ::recv(udp, answerBytes, sizeof answerBytes, 0) : -1;
                    // Demands the full 32 bytes, the reply type 0xD3 and our send time returned
                    // unchanged.
                    bool good = got == 32 && answerBytes[1] == 0xD3 &&
                                std::memcmp(answerBytes + 8, request + 24, 8) == 0;
                    note([&](Seen& s) {
                        // Kept apart from the quality of the reply, so a test can tell silence
                        // from a wrong answer.
                        s.timingAnswered = got > 0;
                        s.timingReplyGood = good;
                    });
                    ::close(udp);
                }
            } else if (path == "/feedback") {
                note([](Seen& s) { ++s.feedbacks; });
                reply(response(protocol, 200, {}, "", cseq));
            } else if (method == "RECORD") {
                note([](Seen& s) { s.recorded = true; });
                reply(response(protocol, 200, {}, "", cseq));
            } else if (path == "/play") {
                int attempt = 0;
                note([&](Seen& s) { attempt = ++s.playAttempts; });
                // Attempts are counted over all connections. With play500 at 2 the first two get
                // status 500 and the third is handled normally.
                if (attempt <= options_.play500) {
                    reply(response(protocol, 500));
                    continue;
                }
                // Sends nothing but keeps the connection open, so the sender meets its own timeout
                // and not a closed socket.
                if (options_.silentPlay)
                    continue;
                if (options_.playStatus != 200) {
                    reply(response(protocol, options_.playStatus));
                    continue;
                }
                plist_t body = parsePlist(m.body);
                std::map<std::string, std::string> types;
                double start = 0;
                std::string url;
                if (plist_t location = body ? plist_dict_get_item(body, "Content-Location") : nullptr;
                    location && plist_get_node_type(location) == PLIST_STRING) {
                    char* text = nullptr;
                    plist_get_string_val(location, &text);
                    url = text ? text : "";
                    free(text);
                }
                if (body) {
                    plist_dict_iter it = nullptr;
                    plist_dict_new_iter(body, &it);
                    for (;;) {
                        char* key = nullptr;
                        plist_t value = nullptr;
                        plist_dict_next_item(body, it, &key, &value);
                        if (!key)
                            break;
                        types[key] = typeName(value);
                        // Only a real is taken as the start. An integer leaves the start at 0, and
                        // its type still shows in playKeyTypes.
                        if (std::string(key) == "Start-Position-Seconds" && plist_get_node_type(value) == PLIST_REAL)
                            plist_get_real_val(value, &start);
                        free(key);
                    }
                    free(it);
                    plist_free(body);
                }
                {
                    std::lock_guard guard(lock_);
                    seen_.playKeyTypes = types;
                    seen_.startSeconds = start;
                    seen_.loaded = true;
                    seen_.mediaUrl = url;
                    // Sets the clock to the start position under the same lock as the loaded flag,
                    // so position() does not mix the new item with the old time.
                    positionBase_ = start;
                    positionSince_ = clockNow();
                    changed_.notify_all();
                    // fetch() cuts off exactly this prefix, so no other address may reach it.
                    if (url.rfind("http://", 0) == 0)
                        threads_.emplace_back([this, url] { fetch(url); });
                }
                // From here on the end of this connection counts as a stop.
                played = true;
                reply(response(protocol, 200));
            } else if (path == "/setProperty") {
                // The name is the query itself: "/setProperty?selectedMediaArray" gives
                // "selectedMediaArray". The list keeps every call in order, the map just the last
                // body for each name.
                std::string property = target.substr(target.find('?') + 1);
                note([&](Seen& s) {
                    s.properties.push_back(property);
                    s.propertyBodies[property] = std::string(m.body.begin(), m.body.end());
                });
                reply(response(protocol, 200));
            } else if (path == "/rate") {
                // The 6 is the length of "value=", so "/rate?value=1.0" gives 1.0. A rate of 0
                // pauses through setRate().
                double rate = std::stod(target.substr(target.find("value=") + 6));
                setRate(rate);
                reply(response(protocol, 200));
            } else if (path == "/scrub") {
                std::string value = target.substr(target.find("position=") + 9);
                {
                    std::lock_guard guard(lock_);
                    // Moves the base and restarts the clock without touching the rate, so a
                    // playing item plays on from the new place and a paused one stays paused.
                    positionBase_ = std::stod(value);
                    positionSince_ = clockNow();
                    // Keeps the text as it was sent, so a test can check how the sender wrote the
                    // number.
                    seen_.lastScrub = value;
                    changed_.notify_all();
                }
                reply(response(protocol, 200));
            } else if (path == "/playback-info") {
                note([](Seen& s) { ++s.playbackInfoPolls; });
                plist_t answer = plist_new_dict();
                bool loaded;
                double rate;
                // position() takes lock_ itself, so it has to be called before the block below
                // takes it.
                double now = position();
                {
                    std::lock_guard guard(lock_);
                    // At the end the item unloads, as a player does.
                    if (seen_.loaded && now >= options_.duration) {
                        seen_.loaded = false;
                        seen_.playing = false;
                        changed_.notify_all();
                    }
                    // With neverLoads the item is reported as not loaded while the shared record
                    // still says it is, as with a receiver that accepts a movie and gets no
                    // further.
                    loaded = seen_.loaded && !options_.neverLoads;
                    rate = seen_.rate;
                }
                if (loaded) {
                    plist_dict_set_item(answer, "duration", plist_new_real(options_.duration));
                    plist_dict_set_item(answer, "position", plist_new_real(now));
                    plist_dict_set_item(answer, "rate", plist_new_real(rate));
                    std::string put;
                    if (options_.reportsSelection) {
                        std::lock_guard guard(lock_);
                        // Copied as text under the lock, so the parsing below can do without it.
                        put = seen_.propertyBodies["selectedMediaArray"];
                    }
                    if (plist_t body = put.empty() ? nullptr : parsePlist(Bytes(put.begin(), put.end()))) {
                        // The value is copied because its plist is freed right after, while the
                        // answer lives on until toBinary() frees it.
                        if (plist_t value = plist_dict_get_item(body, "value"))
                            plist_dict_set_item(answer, "selectedMediaArray", plist_copy(value));
                        plist_free(body);
                    }
                }
                plist_dict_set_item(answer, "readyToPlay", plist_new_bool(loaded));
                if (!loaded && options_.emptyWhenUnloaded) {
                    // The answer does not reach toBinary() on this path, so it must be freed here.
                    plist_free(answer);
                    reply(response(protocol, 200));
                    continue;
                }
                // The error is added to an otherwise normal answer and only while an item is
                // loaded, so it appears as a failure during playback.
                if (options_.errorCode != 0 && loaded) {
                    plist_t error = plist_new_dict();
                    plist_dict_set_item(error, "code", plist_new_real(options_.errorCode));
                    plist_dict_set_item(error, "domain", plist_new_string("DoubleErrorDomain"));
                    plist_dict_set_item(answer, "error", error);
                }
                reply(response(protocol, 200, toBinary(answer), "application/x-apple-binary-plist"));
            } else {
                reply(response(protocol, 501));
            }
        }
    }
    // The sender ends playback by closing the connection that sent /play. Other connections may
    // close without any effect on the record.
    if (played)
        note([](Seen& s) {
            s.stoppedByClose = true;
            s.loaded = false;
            s.playing = false;
        });
}

// Plays the receiver's side of the event channel: waits for the sender to connect, sends one
// request and checks the answer. It owns the listener, while the accepted socket goes to fds_ for
// the destructor to close.
void PairingDouble::eventLoop(int listener, Bytes shared)
{
    int fd = -1;
    // 100 slices of 100 ms give the sender 10 seconds to connect. The short slices let the thread
    // notice stopping_ soon, since the destructor does not know this listener.
    for (int slice = 0; slice < 100 && fd < 0 && !stopping_; ++slice) {
        pollfd waiter{listener, POLLIN, 0};
        if (::poll(&waiter, 1, 100) == 1)
            fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ::close(listener);
    // Nobody connected, so the event fields in the record stay as they were.
    if (fd < 0)
        return;
    {
        std::lock_guard guard(lock_);
        // Recorded so that the destructor can shut the socket down and wake the reads below.
        fds_.push_back(fd);
    }
    // The receiver writes with the events write key; unencrypted when there was no HAP verify.
    std::unique_ptr<DoubleFraming> framing;
    // The key names are the other way round than on the control channel: there the receiver writes
    // with the read key, here with the write key.
    if (!shared.empty())
        framing = std::make_unique<DoubleFraming>(
            C::hkdf("SHA512", shared, "Events-Salt", "Events-Write-Encryption-Key", 32),
            C::hkdf("SHA512", shared, "Events-Salt", "Events-Read-Encryption-Key", 32));
    std::string request = "POST /command RTSP/1.0\r\nCSeq: 41\r\nServer: AirTunes/377.40.00\r\n"
                          "Content-Type: application/x-apple-binary-plist\r\nContent-Length: 0\r\n\r\n";
    Bytes wire = bytes(request);
    sendAll(fd, framing ? framing->seal(wire) : wire);
    Bytes inbox, plain;
    Msg m;
    bool got = false;
    while (!got) {
        std::uint8_t chunk[4096];
        pollfd reader{fd, POLLIN, 0};
        // Waits up to 10 seconds for each piece of the answer. After a timeout or a stop the
        // record says that no answer came.
        if (::poll(&reader, 1, 10000) != 1 || stopping_)
            break;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        Bytes raw(chunk, chunk + n);
        if (framing) {
            if (!framing->open(raw, plain))
                break;
            inbox.insert(inbox.end(), plain.begin(), plain.end());
            plain.clear();
        } else {
            inbox.insert(inbox.end(), raw.begin(), raw.end());
        }
        got = takeMessage(inbox, m);
    }
    // A good answer has status 200, repeats the CSeq 41 of the request above and carries an
    // Audio-Latency of 0.
    bool good = got && m.word(1) == "200" && m.headers["cseq"] == "41" && m.headers["audio-latency"] == "0";
    {
        std::lock_guard guard(lock_);
        seen_.eventAnswered = got;
        seen_.eventReplyGood = good;
        changed_.notify_all();
    }
    // Keep the channel open until the sender goes.
    std::uint8_t sink[256];
    // Ends when the sender closes or when the destructor shuts the socket down.
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
}


// Fetches the movie from our media server as a player does: HEAD, then bytes=0-1 to learn the
// size, then bytes=0-, dropped after a few kilobytes. Checks every answer's headers.
void PairingDouble::fetch(const std::string& url)
{
    auto note = [this](const std::function<void(Seen&)>& change) {
        std::lock_guard guard(lock_);
        change(seen_);
        changed_.notify_all();
    };
    std::string rest = url.substr(7);
    size_t slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash), path = slash == std::string::npos ? "/" : rest.substr(slash);
    size_t colon = hostPort.rfind(':');
    std::string host = hostPort.substr(0, colon);
    int port = colon == std::string::npos ? 80 : std::stoi(hostPort.substr(colon + 1));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton() takes a numeric IPv4 address and looks up no names, so an address with a host
    // name is recorded as a failed connect.
    if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        note([](Seen& s) { s.fetches.push_back("connect failed"); });
        return;
    }
    {
        std::lock_guard guard(lock_);
        fds_.push_back(fd);
    }
    Bytes inbox;
    // One request; the answer's head, and up to `wanted` body bytes.
    auto ask = [&](const std::string& method, const std::string& range, size_t wanted, Msg& head, Bytes& body) {
        // All three requests go over the same connection, so the server has to keep it open
        // between them.
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + hostPort +
                              "\r\nUser-Agent: AppleCoreMedia/1.0.0 (double)\r\n" +
                              (range.empty() ? "" : "Range: " + range + "\r\n") + "\r\n";
        sendAll(fd, bytes(request));
        // inbox is not cleared here: bytes that were read beyond the last answer belong to the
        // next one.
        body.clear();
        bool haveHead = false;
        for (;;) {
            if (!haveHead) {
                std::string text(inbox.begin(), inbox.end());
                if (size_t end = text.find("\r\n\r\n"); end != std::string::npos) {
                    // The head alone: a HEAD answer names a length it does not send.
                    head = Msg{};
                    size_t lineEnd = text.find("\r\n");
                    head.start = text.substr(0, lineEnd);
                    for (size_t at = lineEnd + 2; at < end;) {
                        size_t next = text.find("\r\n", at);
                        std::string line = text.substr(at, next - at);
                        size_t separator = line.find(':');
                        std::string name = line.substr(0, separator);
                        for (auto& c : name)
                            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                        std::string value = separator == std::string::npos ? "" : line.substr(separator + 1);
                        value.erase(0, value.find_first_not_of(' '));
                        head.headers[name] = value;
                        at = next + 2;
                    }
                    // Removes just the head. Body bytes that came in the same read stay and are
                    // counted below.
                    inbox.erase(inbox.begin(), inbox.begin() + static_cast<long>(end + 4));
                    haveHead = true;
                }
            }
            if (haveHead) {
                size_t take = std::min(wanted, inbox.size());
                body.insert(body.end(), inbox.begin(), inbox.begin() + static_cast<long>(take));
                inbox.erase(inbox.begin(), inbox.begin() + static_cast<long>(take));
                wanted -= take;
                // With wanted at 0, as for HEAD, this returns as soon as the head is in. A larger
                // value may also be less than the whole body.
                if (wanted == 0)
                    return true;
            }
            std::uint8_t chunk[16384];
            pollfd reader{fd, POLLIN, 0};
            // A server that sends nothing for 10 seconds fails the request. stopping_ is looked at
            // before each wait, so the thread does not begin another one during shutdown.
            if (stopping_ || ::poll(&reader, 1, 10000) != 1)
                return false;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            inbox.insert(inbox.end(), chunk, chunk + n);
        }
    };
    bool good = true;
    Msg head;
    Bytes body;
    // Writes request and status as one entry, such as "HEAD 200", so a test can compare the whole
    // sequence.
    auto record = [&](const std::string& what) {
        std::string line = what + " " + head.word(1);
        note([&](Seen& s) { s.fetches.push_back(line); });
    };
    auto typed = [&] { return head.headers["content-type"] == "video/mp4" && head.headers["accept-ranges"] == "bytes"; };
    if (!ask("HEAD", "", 0, head, body))
        good = false;
    record("HEAD");
    // The size from the HEAD answer is the yardstick for both range requests that follow.
    std::string size = head.headers["content-length"];
    good = good && head.word(1) == "200" && !size.empty() && typed();
    if (good && ask("GET", "bytes=0-1", 2, head, body)) {
        record("GET bytes=0-1");
        // A range must be answered with 206, the exact range with the total size, and a length of
        // 2. Status 200 with the whole movie would not do.
        good = head.word(1) == "206" && head.headers["content-range"] == "bytes 0-1/" + size &&
               head.headers["content-length"] == "2" && typed();
    } else {
        good = false;
    }
    Bytes start;
    // Asks for all but reads at most 4096 bytes, and less for a smaller movie, so the wait does
    // not run past the end of the body.
    if (good && ask("GET", "bytes=0-", std::min<size_t>(4096, std::stoul(size)), head, start)) {
        record("GET bytes=0-");
        // The last byte of a range counts from 0, so a size of 5000 gives "bytes 0-4999/5000". The
        // first two bytes must equal those of the earlier request.
        good = head.word(1) == "206" && head.headers["content-length"] == size &&
               head.headers["content-range"] == "bytes 0-" + std::to_string(std::stoul(size) - 1) + "/" + size &&
               typed() && Bytes(start.begin(), start.begin() + 2) == body;
    } else {
        good = false;
    }
    // Drops the stream mid-body, as players do.
    ::shutdown(fd, SHUT_RDWR);
    note([&](Seen& s) {
        // Stored in one step at the very end, so a test that waits for mediaGood also finds
        // mediaStart filled.
        s.mediaGood = good;
        s.mediaStart = start;
    });
}

// Describes this double as discovery would, so a test can hand it to the sender without mDNS. The
// port is the one the kernel chose in the constructor.
airplay::DiscoveredReceiver PairingDouble::asReceiver() const
{
    airplay::DiscoveredReceiver receiver;
    receiver.name = "Living Room";
    receiver.id = deviceId;
    receiver.endpoint = {"127.0.0.1", static_cast<std::uint16_t>(port())};
    // Sets bits 0 and 48. The shift needs the 64-bit type, since a plain int is too narrow for it.
    receiver.features = 1 | std::uint64_t{1} << 48;
    receiver.flags = 0x244;
    receiver.takesVideo = true;
    receiver.needsPairing = true;
    return receiver;
}

}  // namespace telvane::test
