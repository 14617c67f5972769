// Kodi 20.1 as a real AirPlay receiver for tests, started once per test process inside a private
// network namespace that this process enters (so nothing leaves loopback and a veth pair that
// leads nowhere), with Xvfb, PulseAudio on a null sink, and (when installed) a private D-Bus
// system bus with avahi-daemon on loopback for discovery.
//
//   std::string why;
//   KodiReceiver* kodi = KodiReceiver::shared(why);
//   if (!kodi) GTEST_SKIP() << why;
//   ... drive 127.0.0.1:36667 ... kodi->speed(), kodi->time(), kodi->stopPlayback()
//
// Root only. The first call moves the whole process into the namespace: call it from the main
// thread before starting worker threads that need the network. Not thread-safe otherwise.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace telvane::test {

class KodiReceiver {
public:
    static constexpr int airPlayPort = 36667;
    static constexpr int jsonRpcPort = 9090;

    // The running Kodi, started on first use; null with `reason` when it cannot run here.
    static KodiReceiver* shared(std::string& reason);
    ~KodiReceiver();

    std::string hostPort() const { return "127.0.0.1:" + std::to_string(airPlayPort); }
    // DBUS_SYSTEM_BUS_ADDRESS of the private bus with avahi-daemon; empty without mDNS.
    const std::string& systemBus() const { return systemBus_; }
    const std::filesystem::path& folder() const { return folder_; }

    // JSON-RPC over TCP; the "result" member, or none on error.
    std::optional<nlohmann::json> rpc(const std::string& method, const nlohmann::json& params = nlohmann::json::object());
    // The video player's time in seconds and speed (0 paused, 1 playing); none while nothing plays.
    std::optional<double> time();
    std::optional<double> speed();
    // Whether Kodi has an active player at all.
    bool hasActivePlayer();
    // The person at the TV presses stop.
    bool stopPlayback();

    bool running() const { return kodi_ > 0; }
    // SIGKILL, then a fresh start with pristine settings (the test of a receiver that dies).
    void kill();
    // `password`: Kodi asks for this AirPlay password (HTTP Digest); none: it asks for none.
    bool restart(std::string& reason, std::optional<std::string> password = std::nullopt);
    const std::optional<std::string>& password() const { return password_; }
    // Running and asking for no password, restarted if a test before left it otherwise.
    bool ensureOpen(std::string& reason) { return (running() && !password_) || restart(reason); }
    // Starts another program inside the namespace, with the fixture's environment (its D-Bus
    // system bus among it); stopHelper ends it by pid.
    pid_t startHelper(const std::vector<std::string>& arguments, const std::string& logName)
    {
        return spawn(arguments, logName);
    }
    static void stopHelper(pid_t pid);
    // The tail of Kodi's own log, for failure messages.
    std::string logTail() const;

private:
    KodiReceiver() = default;
    bool startAll(std::string& reason);
    bool startKodi(std::string& reason);
    pid_t spawn(const std::vector<std::string>& arguments, const std::string& logName);
    void writeSettings();

    std::filesystem::path folder_;
    std::vector<std::string> environment_;
    std::string systemBus_;
    std::optional<std::string> password_;
    pid_t kodi_ = -1;
    std::vector<pid_t> helpers_;  // Xvfb, PulseAudio, dbus-daemon, avahi-daemon, in start order
};

}  // namespace telvane::test
