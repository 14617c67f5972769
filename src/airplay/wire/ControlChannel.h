// The sender's control connection to an AirPlay receiver: one request at a time, the session's
// headers on each, and HTTP Digest when the receiver answers 401.
//
//   ControlChannel control(endpoint, sessionID);
//   auto answer = control.request("GET", "/server-info", {}, {}, 25);
//
// Used by one thread at a time (the session's worker); interrupt() may be called from any thread.
#pragma once

#include "airplay/wire/HttpMessage.h"
#include "airplay/wire/Socket.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace telvane::airplay {

class ControlChannel {
public:
    // Gives the password to try, or none to give up. `refused`: the last one was wrong.
    using PasswordSource = std::function<std::optional<std::string>(bool refused)>;

    struct Answer {
        std::optional<HttpMessage> response;  // none when the connection failed
        std::string failure;                  // why, when it failed
        bool passwordGivenUp = false;         // a 401 that no password could answer
    };

    ControlChannel(Endpoint endpoint, std::string sessionID) : endpoint_(std::move(endpoint)), sessionID_(std::move(sessionID)) {}

    // Connects (when not connected yet, within `connectSeconds`) and sends one request.
    Answer request(const std::string& method, const std::string& target, const std::string& contentType,
        const std::string& body, double seconds, double connectSeconds = 10);
    void setPasswordSource(PasswordSource source) { passwords_ = std::move(source); }
    // The password that last worked, if one was needed.
    const std::optional<std::string>& acceptedPassword() const { return password_; }
    bool connected() const { return socket_ != nullptr; }
    // Local address of the connection (for logs).
    std::optional<Endpoint> local() const { return socket_ ? socket_->local() : std::nullopt; }
    void close();
    // Wakes a request in progress; it fails at once.
    void interrupt();

    const std::string& sessionID() const { return sessionID_; }
    const Endpoint& endpoint() const { return endpoint_; }

private:
    Answer send(const std::string& method, const std::string& target, const std::string& contentType,
        const std::string& body, double seconds, const std::optional<std::string>& authorization);

    Endpoint endpoint_;
    std::string sessionID_;
    PasswordSource passwords_;
    std::optional<std::string> password_;
    std::unique_ptr<Socket> socket_;
    HttpReader reader_;
    std::mutex socketLock_;  // guards socket_ against interrupt()
    bool interrupted_ = false;
};

// The headers every request on C and E carries.
HttpHeaders sessionHeaders(const Endpoint& endpoint, const std::string& sessionID);

}  // namespace telvane::airplay
