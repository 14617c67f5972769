// AirPlay passwords: the prompt a person answers (the windows draw a dialog, headless commands
// read --password-file) and the keyring that remembers a password that worked, per device id.
//
//   auto prompt = std::make_shared<FilePasswordPrompt>("/run/secrets/tv");
//   auto store = keyringPasswordStore();     // the desktop keyring, or one that keeps nothing
//
// PasswordPrompt: main thread. PasswordStore: thread-safe and blocking, called from session threads.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace telvane::airplay {

class PasswordPrompt {
public:
    struct Request {
        std::string deviceName;
        std::string deviceID;
        bool refused = false;  // the last password was wrong: say so
    };
    virtual ~PasswordPrompt() = default;
    // Calls `answer` once, on the main thread, with the password or none (the person cancelled).
    virtual void ask(const Request& request, std::function<void(std::optional<std::string>)> answer) = 0;
};

class PasswordStore {
public:
    virtual ~PasswordStore() = default;
    virtual std::optional<std::string> lookup(const std::string& deviceID) = 0;
    virtual void save(const std::string& deviceID, const std::string& deviceName, const std::string& password) = 0;
    virtual void forget(const std::string& deviceID) = 0;
};

// The desktop keyring through libsecret (Secret Service); without a session bus or a running
// secret service it keeps nothing (logged once) and never writes a file.
std::shared_ptr<PasswordStore> keyringPasswordStore();

// Keeps passwords in memory, for tests and for a run without a keyring.
class MemoryPasswordStore : public PasswordStore {
public:
    std::optional<std::string> lookup(const std::string& deviceID) override;
    void save(const std::string& deviceID, const std::string& deviceName, const std::string& password) override;
    void forget(const std::string& deviceID) override;

private:
    std::mutex lock_;
    std::map<std::string, std::string> passwords_;
};

// Headless: the password is the file's first line. Asked again after a refusal, it gives up,
// since the file cannot change its mind.
class FilePasswordPrompt : public PasswordPrompt {
public:
    explicit FilePasswordPrompt(std::filesystem::path file) : file_(std::move(file)) {}
    void ask(const Request& request, std::function<void(std::optional<std::string>)> answer) override;
    // The first line of `file`, none when it cannot be read.
    static std::optional<std::string> read(const std::filesystem::path& file);

private:
    std::filesystem::path file_;
};

}  // namespace telvane::airplay
