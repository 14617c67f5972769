// Where pairings are kept, per deviceid: the desktop keyring (libsecret) where a secret service
// runs, otherwise $XDG_STATE_HOME/Telvane/pairings.json with mode 0600 (that file necessarily
// holds the keys; nothing else on disk or in the log does).
//
//   auto store = CredentialStore::open();          // keyring if reachable, else the file
//   store->save(credentials);  std::optional<Credentials> c = store->load("AA:BB:CC:DD:EE:FF");
//
// Blocking (D-Bus, file I/O): call from a worker thread. One store object per thread.
#pragma once

#include "airplay/pairing/Credentials.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace telvane::pairing {

class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual std::optional<Credentials> load(const std::string& deviceId) = 0;
    // Replaces what was stored for credentials.deviceId. Throws CredentialStoreError.
    virtual void save(const Credentials& credentials) = 0;
    virtual void remove(const std::string& deviceId) = 0;
    // "the desktop keyring" / the file's path, for messages and log lines.
    virtual std::string where() const = 0;

    // The keyring when a secret service answers, else the file.
    static std::unique_ptr<CredentialStore> open();
    static std::unique_ptr<CredentialStore> keyring();  // null when no secret service answers
    static std::unique_ptr<CredentialStore> file(std::filesystem::path path = defaultFile());
    static std::filesystem::path defaultFile();

    // The stored form of one pairing (JSON text), shared by both stores.
    static std::string encode(const Credentials& credentials);
    static std::optional<Credentials> decode(const std::string& text);
};

}  // namespace telvane::pairing
