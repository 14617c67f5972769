// The pairing stores: libsecret, and a 0600 JSON file written atomically.
#include "airplay/pairing/CredentialStore.h"

#include "support/Diagnostics.h"
#include "support/Paths.h"

#include <libsecret/secret.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace telvane::pairing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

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

void wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

const SecretSchema* schema()
{
    static const SecretSchema value = {"org.telvane.Telvane.Pairing", SECRET_SCHEMA_NONE,
        {{"deviceid", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &value;
}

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
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
            nullptr, &error, "deviceid", credentials.deviceId.c_str(), nullptr);
        wipe(text);
        if (!ok || error)
            throw CredentialStoreError("keyring: " + takeError(error));
    }

    void remove(const std::string& deviceId) override
    {
        GError* error = nullptr;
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
        json all = readAll();
        if (!all.contains(deviceId))
            return std::nullopt;
        return fromJson(all[deviceId]);
    }

    void save(const Credentials& credentials) override
    {
        json all = readAll();
        all[credentials.deviceId] = toJson(credentials);
        writeAll(all);
    }

    void remove(const std::string& deviceId) override
    {
        json all = readAll();
        if (all.erase(deviceId))
            writeAll(all);
    }

    std::string where() const override { return path_.string(); }

private:
    json readAll() const
    {
        std::ifstream in(path_, std::ios::binary);
        if (!in)
            return json::object();
        std::stringstream text;
        text << in.rdbuf();
        json parsed = json::parse(text.str(), nullptr, false);
        std::string contents = text.str();
        wipe(contents);
        if (parsed.is_discarded() || !parsed.is_object()) {
            logger().error("pairing: " + path_.string() + " is unreadable; treating it as empty");
            return json::object();
        }
        return parsed;
    }

    // A temporary file of mode 0600 beside the real one, then rename: never a moment with the
    // keys in a file that others can read, and never a half-written store.
    void writeAll(const json& all) const
    {
        std::error_code ignored;
        fs::create_directories(path_.parent_path(), ignored);
        std::string temporary = path_.string() + ".XXXXXX";
        int fd = ::mkstemp(temporary.data());
        if (fd < 0)
            throw CredentialStoreError("cannot write " + path_.string() + ": " + std::strerror(errno));
        ::fchmod(fd, 0600);
        std::string text = all.dump(2) + "\n";
        size_t written = 0;
        while (written < text.size()) {
            ssize_t n = ::write(fd, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += static_cast<size_t>(n);
        }
        bool ok = written == text.size() && ::fsync(fd) == 0;
        wipe(text);
        ok = ::close(fd) == 0 && ok;
        if (!ok || ::rename(temporary.c_str(), path_.c_str()) != 0) {
            std::string reason = std::strerror(errno);
            ::unlink(temporary.c_str());
            throw CredentialStoreError("cannot write " + path_.string() + ": " + reason);
        }
    }

    fs::path path_;
};

}  // namespace

std::string CredentialStore::encode(const Credentials& credentials) { return toJson(credentials).dump(); }

std::optional<Credentials> CredentialStore::decode(const std::string& text)
{
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return fromJson(parsed);
}

fs::path CredentialStore::defaultFile() { return Paths::stateHome() / "Telvane" / "pairings.json"; }

std::unique_ptr<CredentialStore> CredentialStore::keyring()
{
    // No session bus: libsecret would try to autolaunch one. Answer at once instead.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return nullptr;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        logger().notice("pairing: no secret service (" + takeError(error) + ")");
        return nullptr;
    }
    g_object_unref(service);
    return std::make_unique<KeyringStore>();
}

std::unique_ptr<CredentialStore> CredentialStore::file(fs::path path) { return std::make_unique<FileStore>(path); }

std::unique_ptr<CredentialStore> CredentialStore::open()
{
    if (auto store = keyring()) {
        logger().notice("pairing: credentials in the desktop keyring");
        return store;
    }
    auto store = file();
    logger().notice("pairing: credentials in " + store->where() + " (mode 0600)");
    return store;
}

}  // namespace telvane::pairing
