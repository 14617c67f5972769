// The pairing stores: libsecret, a 0600 JSON file written atomically under a lock, and both.
#include "airplay/pairing/CredentialStore.h"

#include "support/Diagnostics.h"
#include "support/Paths.h"

#include <libsecret/secret.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace telvane::pairing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The one format of both stores: encode dumps it for the keyring, and FileStore keeps one such
// object per device id. The binary fields are written as hex, because JSON strings cannot hold
// arbitrary bytes. Renaming a key here needs the same change in fromJson, and pairings already
// saved would lose that field.
json toJson(const Credentials& c)
{
    return {{"method", methodName(c.method)}, {"deviceId", c.deviceId}, {"deviceName", c.deviceName},
        {"pairedAt", c.pairedAt}, {"seed", toHex(c.seed)}, {"clientId", toHex(c.clientId)},
        {"receiverPublicKey", toHex(c.receiverPublicKey)}, {"receiverPairingId", c.receiverPairingId},
        {"pairingId", c.pairingId}, {"airPlayPassword", c.airPlayPassword}};
}

std::optional<Credentials> fromJson(const json& j)
{
    try {
        Credentials c;
        // method, deviceId and seed must be present, or at() throws and the entry counts as none;
        // the other fields default to empty text. A method other than "hap" is read as legacy.
        c.method = j.at("method").get<std::string>() == "hap" ? PairingMethod::hap : PairingMethod::legacy;
        c.deviceId = j.at("deviceId").get<std::string>();
        c.deviceName = j.value("deviceName", "");
        c.pairedAt = j.value("pairedAt", "");
        c.seed = fromHex(j.at("seed").get<std::string>());
        c.clientId = fromHex(j.value("clientId", ""));
        c.receiverPublicKey = fromHex(j.value("receiverPublicKey", ""));
        c.receiverPairingId = j.value("receiverPairingId", "");
        c.pairingId = j.value("pairingId", "");
        c.airPlayPassword = j.value("airPlayPassword", "");
        if (!c.complete())
            return std::nullopt;
        return c;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// OPENSSL_cleanse is used because a plain overwrite of memory about to be dropped may be optimised
// away. It must come before clear(), which sets the size to 0 without erasing the bytes.
void wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

const SecretSchema* schema()
{
    // Saved items are found again by the schema name and the deviceid attribute; changing either
    // would hide the pairings already in the keyring. The null entry ends the attribute list.
    static const SecretSchema value = {"org.telvane.Telvane.Pairing", SECRET_SCHEMA_NONE,
        {{"deviceid", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &value;
}

// Takes ownership: the message is copied and the error freed, so the caller must not use the
// pointer again. A null error is accepted, for a call that fails without giving one.
std::string takeError(GError* error)
{
    std::string message = error && error->message ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return message;
}

class KeyringStore final : public CredentialStore {
public:
    std::optional<Credentials> load(const std::string& deviceId) override
    {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "deviceid", deviceId.c_str(), nullptr);
        if (error)
            throw CredentialStoreError("keyring: " + takeError(error));
        // No secret and no error means that nothing is stored for this device. An item that cannot
        // be decoded also ends as nullopt below.
        if (!secret)
            return std::nullopt;
        std::string text = secret;
        secret_password_free(secret);
        auto credentials = decode(text);
        wipe(text);
        return credentials;
    }

    void save(const Credentials& credentials) override
    {
        std::string text = encode(credentials);
        std::string label = "Telvane pairing with " +
                            (credentials.deviceName.empty() ? credentials.deviceId : credentials.deviceName);
        GError* error = nullptr;
        // An item with the same deviceid is replaced, so a new pairing takes the place of the old
        // one. The label is what keyring managers show and holds no key.
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
            nullptr, &error, "deviceid", credentials.deviceId.c_str(), nullptr);
        // Comes before the check so that the text is wiped on failure too.
        wipe(text);
        if (!ok || error)
            throw CredentialStoreError("keyring: " + takeError(error));
    }

    void remove(const std::string& deviceId) override
    {
        GError* error = nullptr;
        // The return value is ignored because it is also false when there was nothing to remove;
        // only the error tells of a failure.
        secret_password_clear_sync(schema(), nullptr, &error, "deviceid", deviceId.c_str(), nullptr);
        if (error)
            throw CredentialStoreError("keyring: " + takeError(error));
    }

    std::string where() const override { return "the desktop keyring"; }
};

class FileStore final : public CredentialStore {
public:
    explicit FileStore(fs::path path) : path_(std::move(path)) {}

    std::optional<Credentials> load(const std::string& deviceId) override
    {
        // Read without the lock: writeAll puts a finished file in place by rename, so a reader
        // opens either the old store or the new one, not a mixture.
        Contents read = readAll();
        if (read.state == Contents::State::unreadable) {
            logger().error("pairing: cannot read " + path_.string() + ": " + read.why);
            throw CredentialStoreError("cannot read " + path_.string() + ": " + read.why);
        }
        if (!read.all.contains(deviceId))
            return std::nullopt;
        return fromJson(read.all[deviceId]);
    }

    void save(const Credentials& credentials) override
    {
        std::error_code ignored;
        // A failure here is left to the next step: without the directory the lock file cannot be
        // created, and Lock throws.
        fs::create_directories(path_.parent_path(), ignored);
        // The lock has a file of its own because writeAll replaces the store's file: a lock on the
        // store would stay with the old file while another process locks the new one. It is held
        // until the function returns, so read and write form one step and two saves do not drop
        // each other's pairing.
        Lock lock(path_.string() + ".lock");
        Contents read = readAll();
        if (read.state == Contents::State::unreadable) {
            // Throws when the old file cannot be moved, so the new store is not written over it.
            setAside(read.why);
            read.all = json::object();
        }
        read.all[credentials.deviceId] = toJson(credentials);
        writeAll(read.all);
    }

    void remove(const std::string& deviceId) override
    {
        // With no store there is nothing to remove, and no lock file is created. Links are not
        // followed here, so a dangling one counts as present and is then reported by readAll.
        if (!fs::exists(fs::symlink_status(path_)))
            return;
        Lock lock(path_.string() + ".lock");
        Contents read = readAll();
        if (read.state == Contents::State::unreadable)
            throw CredentialStoreError("cannot read " + path_.string() + ": " + read.why);
        if (read.all.erase(deviceId))
            writeAll(read.all);
    }

    std::string where() const override { return path_.string(); }
    std::vector<std::string> takeNotices() override { return std::exchange(notices_, {}); }

private:
    // absent and unreadable must stay apart: save simply starts a new store for the first, but has
    // to keep the old bytes for the second, and load reports the second as an error.
    struct Contents {
        enum class State { absent, read, unreadable } state = State::absent;
        json all = json::object();
        std::string why;
    };

    // An flock on the lock file for one read-modify-write; another process saving at the same
    // time waits for it (a few seconds at most, then the save fails rather than hangs).
    class Lock {
    public:
        explicit Lock(const std::string& path)
        {
            fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            struct stat info {};
            if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
                std::string reason = fd_ < 0 ? std::strerror(errno) : "not a regular file";
                // The destructor does not run when the constructor throws, so the descriptor is
                // closed by hand here and below. The reason is copied first, since close can
                // change errno.
                release();
                throw CredentialStoreError("cannot lock " + path + ": " + reason);
            }
            // Polling bounds the wait: 500 rounds of 10 ms make about 5 seconds. An interrupted
            // call counts as a round; any other error ends the loop at once.
            for (int waited = 0; ::flock(fd_, LOCK_EX | LOCK_NB) != 0; ++waited) {
                if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= 500) {
                    std::string reason = errno == EWOULDBLOCK ? "another save holds it" : std::strerror(errno);
                    release();
                    throw CredentialStoreError("cannot lock " + path + ": " + reason);
                }
                ::usleep(10 * 1000);
            }
        }
        ~Lock() { release(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        // Resetting fd_ makes a second call harmless. The lock file stays on disk: removing it
        // would let one process hold the old file while another locks a newly created one.
        void release()
        {
            if (fd_ >= 0)
                ::close(fd_);  // drops the flock
            fd_ = -1;
        }
        int fd_ = -1;
    };

    // Only a regular file is read: a FIFO or device at the path would block or never end, and
    // a symbolic link is not followed.
    Contents readAll() const
    {
        Contents contents;
        int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return contents;
            contents.state = Contents::State::unreadable;
            contents.why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
            return contents;
        }
        constexpr off_t largest = 16 * 1024 * 1024;
        struct stat info {};
        std::string text;
        // From here on, a non-empty why marks a failure: it skips the parsing and decides the
        // state at the end.
        if (::fstat(fd, &info) != 0)
            contents.why = std::strerror(errno);
        else if (!S_ISREG(info.st_mode))
            contents.why = "not a regular file";
        else if (info.st_size > largest)
            contents.why = "larger than a pairing store can be";
        else {
            char buffer[8192];
            for (;;) {
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    contents.why = std::strerror(errno);
                    break;
                }
                if (n == 0)
                    break;
                text.append(buffer, static_cast<size_t>(n));
                // Checked again while reading, because the file can grow after fstat. The limit is
                // 16 MiB, or 16777216 bytes.
                if (text.size() > static_cast<size_t>(largest)) {
                    contents.why = "larger than a pairing store can be";
                    break;
                }
            }
        }
        ::close(fd);
        if (contents.why.empty()) {
            json parsed = json::parse(text, nullptr, false);
            // With exceptions turned off, a parse error gives a discarded value. An empty file is
            // not JSON and so counts as damaged, while an empty object is a valid store without
            // pairings.
            if (parsed.is_discarded() || !parsed.is_object())
                contents.why = "it is not a pairing store (damaged or not JSON)";
            else
                contents.all = std::move(parsed);
        }
        wipe(text);
        contents.state = contents.why.empty() ? Contents::State::read : Contents::State::unreadable;
        return contents;
    }

    // The unreadable file keeps its bytes under a new name beside it: it may hold another TV's
    // pairing that a person can still mend by hand.
    void setAside(const std::string& why)
    {
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
        std::string base = path_.string() + ".unreadable-" + stamp;
        std::string aside = base;
        // rename would silently replace an existing file, so a free name is sought: a second file
        // set aside within the same second ends in -2, the next in -3.
        for (int n = 2; fs::exists(fs::symlink_status(aside)); ++n)
            aside = base + "-" + std::to_string(n);
        if (::rename(path_.c_str(), aside.c_str()) != 0)
            throw CredentialStoreError("cannot read " + path_.string() + " (" + why + ") and cannot set it aside: " +
                                       std::strerror(errno));
        std::string text = path_.string() + " could not be read (" + why + "); it was kept as " + aside +
                           " and a new one was started";
        logger().error("pairing: " + text);
        notices_.push_back(text);
    }

    // A temporary file of mode 0600 beside the real one, then rename: never a moment with the
    // keys in a file that others can read, and never a half-written store.
    void writeAll(const json& all) const
    {
        // Made in the store's own directory, because rename cannot move a file across filesystems.
        // mkstemp fills in the six X in place, so this string then holds the real name.
        std::string temporary = path_.string() + ".XXXXXX";
        int fd = ::mkstemp(temporary.data());
        if (fd < 0)
            throw CredentialStoreError("cannot write " + path_.string() + ": " + std::strerror(errno));
        ::fchmod(fd, 0600);
        std::string text = all.dump(2) + "\n";
        size_t written = 0;
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // error leaves written short, which makes ok false.
        while (written < text.size()) {
            ssize_t n = ::write(fd, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += static_cast<size_t>(n);
        }
        // fsync comes before the rename, so that a crash does not leave the store's name on a file
        // whose data had not reached the disk.
        bool ok = written == text.size() && ::fsync(fd) == 0;
        wipe(text);
        // close stands first in the expression so that it runs even when ok is already false.
        ok = ::close(fd) == 0 && ok;
        if (!ok || ::rename(temporary.c_str(), path_.c_str()) != 0) {
            // Copied before unlink, which can change errno.
            std::string reason = std::strerror(errno);
            ::unlink(temporary.c_str());
            throw CredentialStoreError("cannot write " + path_.string() + ": " + reason);
        }
    }

    fs::path path_;
    std::vector<std::string> notices_;
};

class BothStores final : public CredentialStore {
public:
    // Both pointers must be non-null: the methods use them unchecked.
    BothStores(std::unique_ptr<CredentialStore> first, std::unique_ptr<CredentialStore> second)
        : first_(std::move(first)), second_(std::move(second))
    {
    }

    std::optional<Credentials> load(const std::string& deviceId) override
    {
        std::optional<Credentials> found;
        std::string errors;
        // Both are asked even after a hit, since save writes only to the first and the second may
        // hold another pairing of the same device. With equal pairedAt the first store wins; an
        // empty pairedAt loses to any other.
        for (CredentialStore* store : {first_.get(), second_.get()}) {
            try {
                auto loaded = store->load(deviceId);
                // The later pairing is the one the TV knows last; ISO 8601 sorts as text.
                if (loaded && (!found || loaded->pairedAt > found->pairedAt))
                    found = std::move(loaded);
            } catch (const CredentialStoreError& e) {
                logger().error(std::string("pairing: ") + e.what());
                errors += (errors.empty() ? "" : "; ") + std::string(e.what());
            }
        }
        // An error is thrown only when no pairing was found; otherwise a failed read would look
        // like a device that was never paired.
        if (!found && !errors.empty())
            throw CredentialStoreError(errors);
        return found;
    }

    void save(const Credentials& credentials) override { first_->save(credentials); }

    // From both even when one fails; then the first failure is thrown.
    void remove(const std::string& deviceId) override
    {
        // Stopping at the first failure would leave the pairing in the other store, where load
        // would find it again.
        std::optional<CredentialStoreError> failure;
        for (CredentialStore* store : {first_.get(), second_.get()}) {
            try {
                store->remove(deviceId);
            } catch (const CredentialStoreError& e) {
                if (!failure)
                    failure = e;
            }
        }
        if (failure)
            throw *failure;
    }

    std::string where() const override { return first_->where(); }

    std::vector<std::string> takeNotices() override
    {
        auto notices = first_->takeNotices();
        for (auto& notice : second_->takeNotices())
            notices.push_back(std::move(notice));
        return notices;
    }

private:
    std::unique_ptr<CredentialStore> first_, second_;
};

}  // namespace

std::string CredentialStore::encode(const Credentials& credentials) { return toJson(credentials).dump(); }

std::optional<Credentials> CredentialStore::decode(const std::string& text)
{
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    // Valid JSON of the wrong shape, such as an array, makes at() throw inside fromJson and so
    // ends as nullopt too.
    return fromJson(parsed);
}

fs::path CredentialStore::defaultFile() { return Paths::stateHome() / "Telvane" / "pairings.json"; }

std::unique_ptr<CredentialStore> CredentialStore::keyring()
{
    // No session bus: libsecret would try to autolaunch one. Answer at once instead.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return nullptr;
    GError* error = nullptr;
    // Asked only to learn whether a service answers. The reference is dropped at once, since
    // KeyringStore keeps no state and its libsecret calls find the service themselves.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        logger().notice("pairing: no secret service (" + takeError(error) + ")");
        return nullptr;
    }
    g_object_unref(service);
    return std::make_unique<KeyringStore>();
}

std::unique_ptr<CredentialStore> CredentialStore::file(fs::path path) { return std::make_unique<FileStore>(path); }

std::unique_ptr<CredentialStore> CredentialStore::both(
    std::unique_ptr<CredentialStore> first, std::unique_ptr<CredentialStore> second)
{
    return std::make_unique<BothStores>(std::move(first), std::move(second));
}

// The choice is made once per call. With a keyring, saves go there while the file is still read
// and cleaned on removal; if the keyring fails later, save throws and does not turn to the file.
std::unique_ptr<CredentialStore> CredentialStore::open()
{
    if (auto store = keyring()) {
        logger().notice("pairing: credentials in the desktop keyring (and read from " + defaultFile().string() + ")");
        return both(std::move(store), file());
    }
    auto store = file();
    logger().notice("pairing: credentials in " + store->where() + " (mode 0600)");
    return store;
}

}  // namespace telvane::pairing
