// A stage-2 AirPlay receiver on 127.0.0.1 for tests, written from the protocol notes and not
// from the sender: HAP and legacy pair-setup with a fixed PIN, pair-verify, the encrypted
// framing, SETUP with an encrypted event channel and a timing check, /play (then it fetches the
// movie from the URL as a player does), /rate,
// /playback-info on a real clock, and "stop when the control connection closes".
//
//   PairingDouble tv({.pin = "0427"});
//   ... pair with 127.0.0.1:tv.port() ...
//   EXPECT_TRUE(tv.waitFor([](const PairingDouble::Seen& s) { return s.playing; }));
//
// Thread-safe: connections run on their own threads; seen() takes a snapshot under a lock.
#pragma once

#include "airplay/discovery/Receivers.h"
#include "airplay/wire/Crypto.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace telvane::test {

using pairing::Bytes;

// The receiver side of the 1024-byte framing, kept apart from the sender's code on purpose.
class DoubleFraming {
public:
    DoubleFraming(Bytes writeKey, Bytes readKey) : writeKey_(std::move(writeKey)), readKey_(std::move(readKey)) {}
    Bytes seal(const Bytes& plain, bool tamper = false);
    // Appends what completed frames hold to `plain`; false on a bad frame.
    bool open(const Bytes& data, Bytes& plain);

private:
    Bytes writeKey_, readKey_;
    std::uint64_t writeCount_ = 0, readCount_ = 0;
    Bytes pending_;
};

class PairingDouble {
public:
    struct Options {
        std::string pin = "0427";
        // Pair-setup M2 answers: 0 (none), or the HAP error code (3 back-off, 4 max peers, 7 busy).
        int setupError = 0;
        std::uint32_t backOffSeconds = 30;
        bool badServerProof = false;        // M4 / legacy step 2 proof that does not match
        bool badAccessorySignature = false;  // M6 signed with the wrong key
        int play500 = 0;                     // this many /play answers are 500 first
        double duration = 60;
        bool tamperAfterVerify = false;  // the first encrypted frame to the sender has a broken tag
        int playStatus = 200;            // /play answers this after the 500s (400: refused)
        bool silentPlay = false;         // reads /play and never answers it
        bool emptyWhenUnloaded = false;  // with nothing loaded, /playback-info is a 200 with no body
        bool neverLoads = false;         // takes /play but never reports the movie loaded
        bool badLegacyVerifySignature = false;  // legacy verify step 1 signed with another key
        bool legacyKeyInSetup = true;           // legacy pin step 3 answers with our sealed key
        double errorCode = 0;  // not 0: /playback-info reports an error dict with this real code
        std::uint64_t serverInfoFeatures = 119;
        bool serverInfoNeedsSessionId = false;  // /server-info answers 400 without X-Apple-Session-ID
        // /playback-info names the media selection last put, as "selectedMediaArray".
        bool reportsSelection = false;
    };
    struct Seen {
        std::vector<std::string> requests;  // "POST /pair-setup State=1", "SETUP", "GET /playback-info"
        int pinStarts = 0;
        int verifies = 0;          // pair-verify exchanges begun (HAP M1 or legacy step 1)
        int pairings = 0;          // stored HAP pairings
        int legacyPairings = 0;    // stored legacy keys
        bool encryptedSetup = false;
        std::vector<std::string> setupKeys;
        std::map<std::string, std::string> playKeyTypes;  // key -> "real", "string", "uint", "bool"
        double startSeconds = -1;
        int playAttempts = 0;
        int feedbacks = 0;
        bool recorded = false;
        std::vector<std::string> properties;  // "isInterestedInDateRange", ...
        std::map<std::string, std::string> propertyBodies;  // the last body put for each property
        double rate = 0;
        bool loaded = false;
        bool playing = false;  // loaded and rate 1
        bool eventAnswered = false;
        bool eventReplyGood = false;  // 200 with our CSeq and Audio-Latency: 0
        bool timingAnswered = false;
        bool timingReplyGood = false;
        bool stoppedByClose = false;
        int playbackInfoPolls = 0;
        std::string lastScrub;
        // The media fetch after /play: "HEAD 200", "GET bytes=0-1 206", "GET bytes=0- 206".
        std::string mediaUrl;
        std::vector<std::string> fetches;
        bool mediaGood = false;  // every answer had the status, lengths, range and type it must
        Bytes mediaStart;        // the first bytes of the movie as fetched
    };

    explicit PairingDouble(Options options);
    ~PairingDouble();
    int port() const { return port_; }
    // This double as discovery lists it: "Living Room", a video receiver that wants HAP pairing.
    airplay::DiscoveredReceiver asReceiver() const;
    static constexpr const char* deviceId = "AA:BB:CC:00:11:22";

    Seen seen() const;
    // Waits (up to `timeout` seconds of real time) until `done` holds.
    bool waitFor(const std::function<bool(const Seen&)>& done, double timeout = 20) const;
    // The TV user removes every pairing.
    void forgetPairings();
    // Every byte the double received and sent, for "no secret in the clear" checks.
    std::string wireLog() const;

private:
    struct Connection;
    void acceptLoop();
    void serve(int fd);
    void eventLoop(int listener, Bytes shared);
    void fetch(const std::string& url);

    Options options_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    Seen seen_;
    std::map<std::string, Bytes> hapPairings_;  // controller id -> LTPK
    std::set<Bytes> legacyKeys_;                 // controller Ed25519 public keys
    std::vector<int> fds_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    std::string wire_;
    double positionBase_ = 0;
    double positionSince_ = 0;

    Bytes accessorySeed_;
    std::string accessoryId_ = "DOUBLE-TV-01";
};

}  // namespace telvane::test
