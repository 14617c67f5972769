// A small AirPlay 1 video receiver on 127.0.0.1 for tests, written from the protocol notes (not
// from the sender): /server-info, /reverse with events, /play in both forms, /rate, /scrub,
// /playback-info, /stop, and 501 for anything else. It plays on a real clock, fetches the movie
// URL the way players do and checks the answers. Each knob stands for one receiver's habit.
//
//   ReceiverDouble tv({.duration = 60, .password = "s3cret"});
//   ... start a session on tv.endpoint() ...
//   tv.remoteStop();   // the person at the TV pressed stop
//
// Thread-safe: one thread per connection, all state under one lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace telvane::test {

class ReceiverDouble {
public:
    struct Knobs {
        double duration = 60;
        std::optional<std::string> password;  // Digest, realm "AirPlay", uri without query
        bool passwordOnServerInfo = false;    // asks for the password on /server-info too
        double slowStop = 0;                  // /stop takes this long and blocks every connection
        double idleLimit = 0;                 // closes a control connection idle this long (0: never)
        bool stopOnDisconnect = true;         // Apple TV; Kodi plays on
        int play500 = 0;                      // the first k /play answer 500
        int playStatus = 200;                 // 403, 404, 453, ...
        bool neverReady = false;              // loads but never becomes ready
        bool errorDict = false;               // /playback-info reports an error dict
        std::string errorCode = "<integer>-6707</integer>";  // its code, as the plist writes it
        bool playbackInfo500 = false;
        bool refuseReverse = false;           // answers /reverse with 501
        bool dropReverse = false;             // closes E right after the upgrade
        bool fetch = true;                    // fetches the movie URL before playing
        std::size_t dropAfter = 64 * 1024;    // the first bytes=0- is dropped after this much
        bool binaryPlay = true;               // false: the property-list /play gets 415
        bool closeAfterRefusal = false;       // closes C after refusing /play (playStatus), as strict servers
        bool silentPlay = false;              // reads /play and never answers it
        bool unknownDuration = false;         // reports a duration of 0 for ever once loaded
        bool emptyWhenUnloaded = false;       // with nothing loaded, /playback-info is a 200 with no body
    };

    struct Observed {
        int plays = 0;
        std::map<std::string, std::string> playKeyTypes;  // key -> "string", "real", "integer", ...
        std::string playContentType;
        std::string contentLocation;
        double startFraction = -1;
        std::vector<double> rates;
        std::vector<double> scrubs;
        int stops = 0;
        std::vector<std::string> requests;          // "POST /play", in order
        std::vector<std::string> duringStop;        // requests that arrived while /stop ran
        std::set<std::string> sessionIDs;           // on every connection (C and E)
        int authorized = 0;                         // requests with a right Authorization
        int refusedAuthorizations = 0;              // with a wrong one
        std::vector<std::string> fetchProblems;     // answers of the media server that are wrong
        std::vector<std::string> fetches;           // "HEAD", "GET bytes=0-1", ...
        std::vector<std::string> eventAnswers;      // what the sender answered to each event
        int disconnectStops = 0;                    // playback ended because C closed
        int idleCloses = 0;
    };

    explicit ReceiverDouble(Knobs knobs);
    ReceiverDouble() : ReceiverDouble(Knobs{}) {}
    ~ReceiverDouble();
    ReceiverDouble(const ReceiverDouble&) = delete;
    ReceiverDouble& operator=(const ReceiverDouble&) = delete;

    std::uint16_t port() const { return port_; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

    // The person at the TV stops the movie; another sender starts a movie of `duration`.
    void remoteStop();
    void takeOver(double duration);
    // Closes every connection, as a receiver that crashed.
    void dropConnections();

    Observed observed() const;
    bool loaded() const;
    bool playing() const;
    double position() const;
    // Waits (real time, at most `seconds`) until `condition` holds, checked under the lock.
    bool waitFor(const std::function<bool(const ReceiverDouble&)>& condition, double seconds = 10) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void serve(int fd);
    void fetchLoop(std::string url, double fraction, std::uint64_t generation);
    // Under lock_:
    double positionLocked() const;
    void setStateLocked(const std::string& state);
    void unloadLocked();
    std::string playbackInfoLocked() const;

    Knobs knobs_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    Observed observed_;
    bool loaded_ = false;
    bool ready_ = false;
    double duration_ = 0;
    double basePosition_ = 0;
    Clock::time_point baseTime_;
    double rate_ = 0;
    std::string state_;                 // the last event state sent
    std::vector<int> eventFds_;
    int controlFd_ = -1;                // the connection that sent /play
    std::uint64_t generation_ = 0;      // bumps with each /play
    bool stopRunning_ = false;
    std::mutex busy_;                   // held by a slow /stop: every connection waits on it
    std::list<Connection> connections_;
    std::list<std::thread> fetchers_;

    std::thread acceptor_;
    std::thread clock_;
};

}  // namespace telvane::test
