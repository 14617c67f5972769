// The PIN question of a pairing: the windows draw a four-digit dialog (the TV shows the
// digits), headless commands read --pin-file or the terminal.
//
//   prompt->askPin({"Living Room", std::nullopt}, [](std::optional<std::string> pin) { ... });
//   prompt->failed("Living Room", error.userMessage());
//
// Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvane::pairing {

class PairingPrompt {
public:
    struct Request {
        std::string deviceName;
        std::optional<std::string> problem;  // why the last PIN did not work; the TV shows a new one
    };
    virtual ~PairingPrompt() = default;
    // Calls `answer` once, on the main thread, with what was typed or none (the person cancelled).
    virtual void askPin(const Request& request, std::function<void(std::optional<std::string>)> answer) = 0;
    // Pairing stopped (back-off, max peers, busy, unreachable ...): tells the person why.
    virtual void failed(const std::string& deviceName, const std::string& message) = 0;
    // Something the person should know that did not stop the pairing (a damaged store set aside).
    virtual void notice(const std::string& deviceName, const std::string& message) { (void)deviceName, (void)message; }
};

// Headless: the PIN is the first line of `pinFile`, asked once (a file cannot change its mind
// after a wrong PIN); without a file, a line typed on the terminal. Failures go to stderr.
std::shared_ptr<PairingPrompt> terminalPairingPrompt(std::optional<std::filesystem::path> pinFile);

}  // namespace telvane::pairing
