// The texts of the pairing errors.
#include "airplay/pairing/PairingError.h"

namespace telvane::pairing {

std::string PairingError::userMessage() const
{
    switch (kind_) {
    case Kind::wrongPin:
        return "The PIN was not accepted. Check the code on the TV and try again.";
    case Kind::backOff:
        return "The Apple TV asks to wait " + std::to_string(retryAfter_) + " seconds before the next try.";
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
