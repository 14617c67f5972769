// The texts of the pairing errors.
#include "airplay/pairing/PairingError.h"

namespace telvane::pairing {

namespace {

// "30 seconds", "5 minutes", "3 hours"; a receiver may ask for anything up to 2^32 - 1 seconds.
std::string waitText(std::int64_t seconds)
{
    // Puts a pairing error into words: a sentence for the user, or the name of its kind. The
    // sentence includes the rounded waiting time for a back-off and the technical detail for a
    // refusal or a failed connection; the other kinds have fixed texts. Both switches name every
    // kind and have no default, so a compiler that warns about unhandled enum values can point out
    // a kind added later.
    auto plural = [](std::int64_t n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    // 119 stays "119 seconds", while 120 is already "2 minutes".
    if (seconds < 120)
        return plural(seconds, "second");
    // Rounds up, so nobody is told to come back too early: 121 seconds give (121 + 59) / 60 = 3
    // minutes.
    if (seconds < 2 * 3600)
        return plural((seconds + 59) / 60, "minute");
    // Rounds up too: 7200 seconds are 2 hours and 7201 are 3. The 64-bit type leaves room for the
    // addition even at 2^32 - 1.
    return plural((seconds + 3599) / 3600, "hour");
}

}  // namespace

std::string PairingError::userMessage() const
{
    switch (kind_) {
    case Kind::wrongPin:
        return "The PIN was not accepted. Check the code on the TV and try again.";
    case Kind::backOff:
        // 0 is the constructor's default, for an error that carries no waiting time.
        if (retryAfter_ <= 0)
            return "The Apple TV asks to wait before the next try.";
        // Exactly 48 hours still gets a waiting time; one second more gets this text.
        if (retryAfter_ > 48 * 3600)
            return "The Apple TV refuses further tries for more than a day. Restart it and try again.";
        return "The Apple TV asks to wait " + waitText(retryAfter_) + " before the next try.";
    case Kind::maxPeers:
        return "The Apple TV cannot pair with more devices. Remove a pairing in its settings and try again.";
    case Kind::maxTries:
        return "The Apple TV refuses further tries. Restart it and try again.";
    case Kind::busy:
        return "The Apple TV is pairing with another device. Try again in a moment.";
    case Kind::unavailable:
        return "The Apple TV does not accept pairing now.";
    case Kind::pairingLost:
        return "The Apple TV no longer knows this computer. Pair again to play on it.";
    case Kind::notPaired:
        return "This computer is not paired with the Apple TV yet.";
    case Kind::notSupported:
        return "This receiver does not support pairing.";
    case Kind::refused:
        return std::string("The Apple TV refused pairing (") + what() + ").";
    case Kind::receiverNotProven:
        return "The receiver could not prove it is the Apple TV that was paired. Pairing stopped.";
    case Kind::protocol:
        return "The Apple TV answered in a way Telvane does not understand.";
    case Kind::connection:
        return std::string("Could not reach the Apple TV: ") + what();
    }
    // Reached only by a value outside the enum.
    return what();
}

const char* PairingError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::wrongPin: return "wrongPin";
    case Kind::backOff: return "backOff";
    case Kind::maxPeers: return "maxPeers";
    case Kind::maxTries: return "maxTries";
    case Kind::busy: return "busy";
    case Kind::unavailable: return "unavailable";
    case Kind::pairingLost: return "pairingLost";
    case Kind::notPaired: return "notPaired";
    case Kind::notSupported: return "notSupported";
    case Kind::refused: return "refused";
    case Kind::receiverNotProven: return "receiverNotProven";
    case Kind::protocol: return "protocol";
    case Kind::connection: return "connection";
    }
    return "unknown";
}

}  // namespace telvane::pairing
