// The password prompt read from a file, the memory store and the keyring store on libsecret.
#include "platform/airplay/Passwords.h"

#include "support/Diagnostics.h"

#include <fstream>
#include <libsecret/secret.h>

namespace telvane::airplay {

// Passwords are kept by device ID, either in a map that lasts as long as its store or in the
// desktop keyring, and a prompt can take one from a text file. Each store guards its own state
// with a mutex. Keyring calls first pass a check for a session bus, and their errors all end in
// one handler that logs once and frees them.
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
    // Only the first line counts. An empty or unreadable file gives no password, while a file
    // holding just a line break gives an empty one.
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    // A file saved with CRLF line ends leaves the carriage return on the line, where it would
    // become part of the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void FilePasswordPrompt::ask(const Request& request, std::function<void(std::optional<std::string>)> answer)
{
    // The answer comes before the file is read, so a refused password is not offered again from
    // the same line.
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
    // The attribute list ends at the null name. The "deviceid" key must match the one passed in
    // lookup, save and forget, or items would not be found.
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
        // Null without an error means the keyring holds nothing for this device.
        if (!password)
            return std::nullopt;
        // The text is copied first because libsecret's buffer must go back through
        // secret_password_free.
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
    // Without a session bus libsecret would fail on every call; say so once.
    bool available()
    {
        std::lock_guard guard(lock_);
        if (!checked_) {
            checked_ = true;
            usable_ = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
            if (!usable_)
                logger().notice("airplay: no session bus; AirPlay passwords are not remembered");
        }
        return usable_;
    }
    // Takes ownership of the error, so callers must not touch it afterwards. The lock is not
    // recursive: available() has released it by the time this runs.
    void failed(const char* what, GError* error)
    {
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
    // One store for the process, so the bus check and the single warning are shared by its users.
    static auto store = std::make_shared<KeyringStore>();
    return store;
}

}  // namespace telvane::airplay
