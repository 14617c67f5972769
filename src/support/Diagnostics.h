// The application's one log: every message goes to the system log (syslog, identifier
// "telvane") and as a line "HH:mm:ss.SSS [level] message" to $XDG_STATE_HOME/Telvane/telvane.log.
//
//   logger().notice("open " + path.string() + " forceTranscode=false");
//
// Thread-safe. Lines are built on the calling thread and written in order by one writer
// thread; a call never waits for the file and never fails.
#pragma once

#include "support/Observable.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace telvane {

class Diagnostics {
public:
    enum class Level { error, notice };

    // Creates the folder and the file when missing and appends to it; without a file
    // (or when it cannot be opened) only the system log is written.
    explicit Diagnostics(std::optional<std::filesystem::path> file, bool useSystemLog = true);
    ~Diagnostics();
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    void error(std::string_view message) { log(Level::error, message); }
    void notice(std::string_view message) { log(Level::notice, message); }

    // Waits until every line submitted so far has been written.
    void flush();
    bool hasFile() const { return fd_ >= 0; }

    // Observers see every message on the logging thread; tests use it to read what was said.
    // One tap is called by one thread at a time. Once its subscription's reset has returned it
    // is not called again (reset from inside the tap itself lets that call finish). The
    // subscription may outlive the log.
    using Tap = std::function<void(Level, const std::string&)>;
    Subscription tap(Tap observer);

    // $XDG_STATE_HOME/Telvane/telvane.log
    static std::filesystem::path defaultFile();
    static std::string stamp();

private:
    void log(Level level, std::string_view message);
    void writeLoop();

    int fd_ = -1;
    bool useSystemLog_;

    // -- guarded by lock_
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<std::string> pending_;
    bool writing_ = false;
    bool stopping_ = false;
    struct TapEntry;
    std::vector<std::shared_ptr<TapEntry>> taps_;

    std::thread writer_;
};

// The shared instance, created on first use and kept for the life of the process.
Diagnostics& logger();

}  // namespace telvane
