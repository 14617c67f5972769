// What a pairing leaves behind for one receiver, keyed by its deviceid, and how a receiver's
// TXT record says whether and how to pair.
//
//   PairingNeed need = PairingNeed::from(features, flags, acl, act);
//   if (need.required) ... need.method ...
//
// Plain values.
#pragma once

#include "airplay/wire/Crypto.h"

#include <string>

namespace telvane::pairing {

enum class PairingMethod { legacy, hap };
const char* methodName(PairingMethod method);

struct Credentials {
    PairingMethod method = PairingMethod::hap;
    std::string deviceId;  // upper case, AA:BB:CC:DD:EE:FF
    std::string deviceName;
    std::string pairedAt;  // ISO 8601, UTC
    Bytes seed;            // our Ed25519 seed (legacy key, or the HAP LTSK)
    Bytes clientId;        // legacy: 8 bytes
    Bytes receiverPublicKey;        // the receiver's Ed25519 key: HAP LTPK, or legacy pin step 3's
    std::string receiverPairingId;  // HAP: as sent in M6
    std::string pairingId;          // HAP: our UUID
    std::string airPlayPassword;    // kept beside the pairing once it has worked

    bool complete() const;
};

struct PairingNeed {
    bool required = false;
    bool supported = false;  // features bit 27, 46 or 48: it can pair even when it does not ask to
    PairingMethod method = PairingMethod::legacy;
    bool refusedByAccessControl = false;  // acl=1: only home members
    bool unsupportedAccess = false;       // act=2: "current user"

    static PairingNeed from(std::uint64_t features, std::uint32_t flags, int acl = 0, int act = 0);
};

// What `telvane devices --json` and the route menu show: "needed" (pairing is required and
// none is stored), "paired" (one is stored) or "none" (the receiver needs no pairing).
enum class PairingState { needed, paired, none };
PairingState pairingState(const PairingNeed& need, bool stored);
const char* pairingStateName(PairingState state);

}  // namespace telvane::pairing
