// Pairing method choice and credential completeness.
#include "airplay/pairing/Credentials.h"

namespace telvane::pairing {

const char* methodName(PairingMethod method) { return method == PairingMethod::hap ? "hap" : "legacy"; }

// Decides whether a stored pairing holds enough to be used again. Both methods need the device id
// and a 32-byte seed, and the rest depends on the method.
bool Credentials::complete() const
{
    if (deviceId.empty() || seed.size() != 32)
        return false;
    // A legacy pairing is complete without receiverPublicKey, whereas HAP needs it to check the
    // receiver's signature in verify.
    if (method == PairingMethod::legacy)
        return clientId.size() == 8;
    return receiverPublicKey.size() == 32 && !receiverPairingId.empty() && !pairingId.empty();
}

PairingNeed PairingNeed::from(std::uint64_t features, std::uint32_t flags, int acl, int act)
{
    PairingNeed need;
    // Either flag bit is enough: flags of 0x208 or 0x200 alone make pairing required, while 0x4
    // does not.
    need.required = (flags & (0x8u | 0x200u)) != 0;
    need.supported = (features >> 27 & 1) || (features >> 46 & 1) || (features >> 48 & 1);
    // Bit 48 picks HAP; bits 46 and 27 only say what the receiver supports.
    need.method = (features >> 48 & 1) ? PairingMethod::hap : PairingMethod::legacy;
    need.refusedByAccessControl = acl == 1;
    need.unsupportedAccess = act == 2;
    return need;
}

PairingState pairingState(const PairingNeed& need, bool stored)
{
    // A stored pairing wins even when the receiver does not require one.
    if (stored)
        return PairingState::paired;
    return need.required ? PairingState::needed : PairingState::none;
}

const char* pairingStateName(PairingState state)
{
    switch (state) {
    case PairingState::needed: return "needed";
    case PairingState::paired: return "paired";
    case PairingState::none: return "none";
    }
    return "none";
}

}  // namespace telvane::pairing
