// The log: a serial writer thread for the file, syslog(3) for the system log.
#include "support/Diagnostics.h"

#include "support/Paths.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <utility>

namespace telvane {

namespace fs = std::filesystem;

// Its lock is held while the tap runs, so a reset waits for a call in progress on another
// thread; recursive, so the tap may log or reset itself.
struct Diagnostics::TapEntry {
    std::recursive_mutex lock;
    std::atomic<bool> active{true};
    Tap tap;
    void call(Level level, const std::string& text)
    {
        std::lock_guard guard(lock);
        if (active)
            tap(level, text);
    }
};

Diagnostics::Diagnostics(std::optional<fs::path> file, bool useSystemLog) : useSystemLog_(useSystemLog)
{
    if (useSystemLog_)
        openlog("telvane", LOG_PID, LOG_USER);
    if (file) {
        std::error_code ignored;
        fs::create_directories(file->parent_path(), ignored);
        // O_APPEND: every line lands at the end, even with two processes writing. O_NONBLOCK
        // and the check after it: a FIFO or a device in its place must neither hang us nor
        // take our lines.
        fd_ = ::open(file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0600);
        struct stat info {};
        if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)))
            ::close(std::exchange(fd_, -1));
    }
    writer_ = std::thread([this] { writeLoop(); });
}

Diagnostics::~Diagnostics()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

fs::path Diagnostics::defaultFile() { return Paths::stateHome() / "Telvane" / "telvane.log"; }

std::string Diagnostics::stamp()
{
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
        static_cast<int>(millis));
    return text;
}

void Diagnostics::log(Level level, std::string_view message)
{
    const char* name = level == Level::error ? "error" : "notice";
    std::string line = stamp();
    line.append(" [").append(name).append("] ").append(message).append("\n");
    std::string text(message);
    std::vector<std::shared_ptr<TapEntry>> taps;
    {
        std::lock_guard guard(lock_);
        pending_.push_back(std::move(line));
        std::erase_if(taps_, [](const std::shared_ptr<TapEntry>& entry) { return !entry->active; });
        taps = taps_;
    }
    wake_.notify_one();
    if (useSystemLog_)
        syslog(level == Level::error ? LOG_ERR : LOG_NOTICE, "%s", text.c_str());
    for (const auto& tap : taps)
        tap->call(level, text);
}

void Diagnostics::writeLoop()
{
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) {
            if (stopping_)
                return;
            continue;
        }
        std::string line = std::move(pending_.front());
        pending_.pop_front();
        writing_ = true;
        guard.unlock();
        if (fd_ >= 0) {
            const char* data = line.data();
            size_t left = line.size();
            while (left > 0) {
                ssize_t n = ::write(fd_, data, left);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;  // a failed write loses this line, nothing else
                data += n;
                left -= static_cast<size_t>(n);
            }
        }
        guard.lock();
        writing_ = false;
        if (pending_.empty())
            written_.notify_all();
    }
}

void Diagnostics::flush()
{
    std::unique_lock guard(lock_);
    written_.wait(guard, [this] { return pending_.empty() && !writing_; });
}

Subscription Diagnostics::tap(Tap observer)
{
    auto entry = std::make_shared<TapEntry>();
    entry->tap = std::move(observer);
    {
        std::lock_guard guard(lock_);
        taps_.push_back(entry);
    }
    // Only marks the entry: the next message drops it from the list.
    std::weak_ptr<TapEntry> weak = entry;
    return Subscription([weak] {
        if (auto held = weak.lock()) {
            std::lock_guard guard(held->lock);
            held->active = false;
        }
    });
}

Diagnostics& logger()
{
    // Never destroyed: worker threads may still log while the process exits.
    static Diagnostics* instance = [] {
        auto* created = new Diagnostics(Diagnostics::defaultFile());
        std::atexit([] { logger().flush(); });
        return created;
    }();
    return *instance;
}

}  // namespace telvane
