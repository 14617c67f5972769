// Where pairings are kept, per deviceid: the desktop keyring (libsecret) where a secret service
// runs, otherwise $XDG_STATE_HOME/Telvane/pairings.json with mode 0600 (that file necessarily
// holds the keys; nothing else on disk or in the log does). Lookups read both, since a pairing
// made over ssh lands in the file and one made in a desktop session in the keyring.
//
//   auto store = CredentialStore::open();          // keyring and file, or the file alone
//   store->save(credentials);  std::optional<Credentials> c = store->load("AA:BB:CC:DD:EE:FF");
//   for (auto& text : store->takeNotices()) tell(text);   // e.g. a damaged file was set aside
//
// Blocking (D-Bus, file I/O): call from a worker thread. One store object per thread.
#pragma once

#include "airplay/pairing/Credentials.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace telvane::pairing {

class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Throws CredentialStoreError when the store cannot be read.
    virtual std::optional<Credentials> load(const std::string& deviceId) = 0;
    // Replaces what was stored for credentials.deviceId. Throws CredentialStoreError.
    virtual void save(const Credentials& credentials) = 0;
    virtual void remove(const std::string& deviceId) = 0;
    // "the desktop keyring" / the file's path, for messages and log lines.
    virtual std::string where() const = 0;
    // What the person should be told about the store since the last call (already logged).
    virtual std::vector<std::string> takeNotices() { return {}; }

    // Both the keyring (when a secret service answers; saves go there) and the file; else the file.
    static std::unique_ptr<CredentialStore> open();
    static std::unique_ptr<CredentialStore> keyring();  // null when no secret service answers
    // The file store: only a regular file is read; an unreadable one is set aside under a new
    // name by the next save, never overwritten; saves hold an flock on PATH.lock.
    static std::unique_ptr<CredentialStore> file(std::filesystem::path path = defaultFile());
    // Lookups ask both and take the newer pairing; saves go to `first`; removals to both.
    static std::unique_ptr<CredentialStore> both(std::unique_ptr<CredentialStore> first,
        std::unique_ptr<CredentialStore> second);
    static std::filesystem::path defaultFile();

    // The stored form of one pairing (JSON text), shared by both stores.
    static std::string encode(const Credentials& credentials);
    static std::optional<Credentials> decode(const std::string& text);
};

}  // namespace telvane::pairing
