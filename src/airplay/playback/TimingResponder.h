// The UDP timing responder of an AirPlay 2 session: answers each NTP-like request with a
// 32-byte reply (type 0xD3, seq 7) that echoes the request's send time as the reference time
// and puts "now" into the receive and send times.
//
//   TimingResponder timing("192.168.1.18");   // SETUP sends timing.port()
//
// Runs its own thread until destroyed.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace telvane::pairing {

class TimingResponder {
public:
    // Binds an ephemeral UDP port on `localAddress` (IPv4); port() is 0 when that failed.
    explicit TimingResponder(const std::string& localAddress);
    ~TimingResponder();
    TimingResponder(const TimingResponder&) = delete;
    TimingResponder& operator=(const TimingResponder&) = delete;
    int port() const { return port_; }
    int answered() const { return answered_; }

private:
    void loop();
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

}  // namespace telvane::pairing
