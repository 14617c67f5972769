// The password prompt read from a file, the memory store and the keyring store on libsecret.
#include "airplay/playback/Passwords.h"

#include "support/Diagnostics.h"

#include <fstream>
#include <gio/gio.h>
#include <libsecret/secret.h>

namespace telvane::airplay {

// Answers for AirPlay passwords from three sources: a locked map in memory, the first line of a
// file, and the session's keyring. Both stores use the device id as key, and the map ignores the
// device name. KeyringStore passes each call through available(), which probes the bus a single
// time and keeps the verdict, so without a usable keyring lookups give none and saves and removals
// do nothing. Errors from libsecret end in failed(), which logs the first and frees each one.
std::optional<std::string> MemoryPasswordStore::lookup(const std::string& deviceID)
{
    std::lock_guard guard(lock_);
    auto found = passwords_.find(deviceID);
    return found == passwords_.end() ? std::nullopt : std::optional(found->second);
}

void MemoryPasswordStore::save(const std::string& deviceID, const std::string&, const std::string& password)
{
    std::lock_guard guard(lock_);
    passwords_[deviceID] = password;
}

void MemoryPasswordStore::forget(const std::string& deviceID)
{
    std::lock_guard guard(lock_);
    passwords_.erase(deviceID);
}

std::optional<std::string> FilePasswordPrompt::read(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    // getline drops the \n but leaves the \r of a CRLF file: "abc\r\n" gives "abc". Other spaces
    // stay part of the password, and a blank first line gives an empty password, not none.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void FilePasswordPrompt::ask(const Request& request, std::function<void(std::optional<std::string>)> answer)
{
    if (request.refused) {
        answer(std::nullopt);
        return;
    }
    auto password = read(file_);
    if (!password)
        logger().error("airplay: cannot read the password file " + file_.string());
    answer(password);
}

namespace {

const SecretSchema* schema()
{
    // Static because libsecret gets only a pointer to it. The store, lookup and clear calls must
    // name the same deviceid attribute, and passwords stored under another schema name would no
    // longer be found.
    static const SecretSchema airplay = {"org.telvane.AirPlay", SECRET_SCHEMA_NONE,
        {{"deviceid", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}, 0, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &airplay;
}

class KeyringStore : public PasswordStore {
public:
    std::optional<std::string> lookup(const std::string& deviceID) override
    {
        if (!available())
            return std::nullopt;
        GError* error = nullptr;
        gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "deviceid", deviceID.c_str(), nullptr);
        if (error) {
            failed("lookup", error);
            return std::nullopt;
        }
        if (!password)
            return std::nullopt;
        std::string result(password);
        secret_password_free(password);
        return result;
    }

    void save(const std::string& deviceID, const std::string& deviceName, const std::string& password) override
    {
        if (!available())
            return;
        GError* error = nullptr;
        std::string label = "AirPlay password for " + deviceName;
        // The label is only for display; the deviceid attribute identifies the item, so a second
        // save for a device replaces its password.
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
            &error, "deviceid", deviceID.c_str(), nullptr);
        if (error)
            failed("store", error);
    }

    void forget(const std::string& deviceID) override
    {
        if (!available())
            return;
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "deviceid", deviceID.c_str(), nullptr);
        if (error)
            failed("clear", error);
    }

private:
    // Whether org.freedesktop.secrets has an owner or can be started, asked with a short timeout
    // so that a bus without a keyring never holds up a session.
    static bool secretServiceRuns()
    {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            g_clear_error(&error);
            return false;
        }
        bool found = false;
        // The first method asks whether the service runs now, the second whether the bus could
        // start it. Each waits up to 2000 ms, so the two calls take about 4 s at worst.
        for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
            bool owner = std::string(method) == "NameHasOwner";
            GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", method, owner ? g_variant_new("(s)", "org.freedesktop.secrets") : nullptr,
                nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
            if (!reply) {
                // GLib wants a null error before the next call; a failed first question still
                // leaves the second to be asked.
                g_clear_error(&error);
                continue;
            }
            if (owner) {
                gboolean has = FALSE;
                g_variant_get(reply, "(b)", &has);
                found = has;
            } else {
                GVariantIter* names = nullptr;
                g_variant_get(reply, "(as)", &names);
                const gchar* name = nullptr;
                // "&s" lends strings that belong to reply, so reply is released only after the
                // loop.
                while (g_variant_iter_next(names, "&s", &name))
                    found = found || std::string(name) == "org.freedesktop.secrets";
                g_variant_iter_free(names);
            }
            g_variant_unref(reply);
            if (found)
                break;
        }
        g_object_unref(bus);
        return found;
    }

    // Without a secret service libsecret would fail (or wait) on every call; say so once.
    bool available()
    {
        // Held through the probe, so that threads arriving together wait for one result. A keyring
        // that appears later is not noticed, since checked_ stays set.
        std::lock_guard guard(lock_);
        if (!checked_) {
            checked_ = true;
            usable_ = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr && secretServiceRuns();
            if (!usable_)
                logger().notice("airplay: no secret service on the session bus; AirPlay passwords are not remembered");
        }
        return usable_;
    }
    void failed(const char* what, GError* error)
    {
        // available() has released lock_ by the time a caller gets here; a std::mutex must not be
        // locked twice by one thread.
        std::lock_guard guard(lock_);
        if (!warned_) {
            warned_ = true;
            logger().notice(std::string("airplay: keyring ") + what + " failed (" + error->message
                + "); AirPlay passwords are not remembered");
        }
        g_error_free(error);
    }

    std::mutex lock_;
    bool checked_ = false;
    bool usable_ = false;
    bool warned_ = false;
};

}  // namespace

std::shared_ptr<PasswordStore> keyringPasswordStore()
{
    // One store for the whole process, so the probe and each notice happen at most once.
    static auto store = std::make_shared<KeyringStore>();
    return store;
}

}  // namespace telvane::airplay
