// Why pairing or verifying failed, as a kind the route menu and the pair command can act on.
//
//   try { ... } catch (const PairingError& e) { if (e.offersRepairing()) askToPairAgain(e.userMessage()); }
//
// A plain value; thread-safe to copy.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace telvane::pairing {

class PairingError : public std::runtime_error {
public:
    enum class Kind {
        wrongPin,         // the receiver refused the PIN: ask again
        backOff,          // too many tries: wait retryAfter seconds
        maxPeers,         // the receiver holds as many pairings as it can
        maxTries,         // the receiver stopped accepting tries
        busy,             // another pairing is under way on the receiver
        unavailable,      // the receiver is not taking pairings now
        pairingLost,      // verify failed: the pairing was removed on the TV; pair again
        notPaired,        // no stored pairing for this device
        notSupported,     // the receiver has no pairing (501)
        refused,          // the receiver refused for another reason (status or error code in the message)
        receiverNotProven,  // the receiver's proof or signature did not check out
        protocol,         // an answer we cannot read
        connection,       // the network failed or timed out
    };
    PairingError(Kind kind, const std::string& detail, std::int64_t retryAfter = 0)
        : std::runtime_error(detail), kind_(kind), retryAfter_(retryAfter)
    {
    }
    Kind kind() const { return kind_; }
    std::int64_t retryAfter() const { return retryAfter_; }  // seconds
    // Verify failures that pairing again mends.
    bool offersRepairing() const { return kind_ == Kind::pairingLost || kind_ == Kind::notPaired; }
    // A sentence for the user; what() holds the technical detail for the log.
    std::string userMessage() const;
    static const char* kindName(Kind kind);

private:
    Kind kind_;
    std::int64_t retryAfter_;
};

}  // namespace telvane::pairing
