// The headless PIN prompt.
#include "airplay/pairing/PairingPrompt.h"

#include "support/Text.h"

#include <cstdio>
#include <fstream>
#include <iostream>

namespace telvane::pairing {

namespace {

// Gets the PIN from the first line of a file or from standard input, and writes problems to
// stderr. askPin runs `answer` before it returns and passes the line as read, so trimming and
// checking digits are left to the receiver of the answer. Once the file has given a line, asked_
// makes later calls answer none, so a refused PIN is not offered again.
class TerminalPairingPrompt : public PairingPrompt {
public:
    explicit TerminalPairingPrompt(std::optional<std::filesystem::path> pinFile) : pinFile_(std::move(pinFile)) {}

    void askPin(const Request& request, std::function<void(std::optional<std::string>)> answer) override
    {
        if (request.problem)
            std::fprintf(stderr, "telvane: %s\n", Text::printable(*request.problem).c_str());
        std::string line;
        if (pinFile_) {
            std::ifstream in(*pinFile_);
            // A missing, unreadable or empty file counts as a cancelled prompt.
            if (asked_ || !in || !std::getline(in, line))
                return answer(std::nullopt);
            // Set before `answer` runs, because the callback may call askPin again.
            asked_ = true;
            return answer(line);
        }
        std::fprintf(stderr, "Enter the PIN that %s shows: ", Text::printable(request.deviceName).c_str());
        std::fflush(stderr);
        // End of input, as with a closed stdin, also counts as cancelled.
        if (!std::getline(std::cin, line))
            return answer(std::nullopt);
        answer(line);
    }
    void failed(const std::string& deviceName, const std::string& message) override
    {
        std::fprintf(stderr, "telvane: pairing with %s: %s\n", Text::printable(deviceName).c_str(), Text::printable(message).c_str());
    }
    void notice(const std::string& deviceName, const std::string& message) override
    {
        (void)deviceName;
        std::fprintf(stderr, "telvane: %s\n", message.c_str());
    }

private:
    std::optional<std::filesystem::path> pinFile_;
    bool asked_ = false;
};

}  // namespace

std::shared_ptr<PairingPrompt> terminalPairingPrompt(std::optional<std::filesystem::path> pinFile)
{
    return std::make_shared<TerminalPairingPrompt>(std::move(pinFile));
}

}  // namespace telvane::pairing
