// The live stream: its scheduler thread, which keeps one encoder run going where the receiver
// needs segments next, and the held segment requests.
#include "airplay/playback/LiveStream.h"

#include "airplay/playback/LivePlaylists.h"
#include "support/Diagnostics.h"
#include "support/Paths.h"
#include "support/Process.h"
#include "support/Threads.h"

#include <algorithm>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace telvane::airplay {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A run younger than this is not killed for a far request: a slider being dragged asks for
// many segments, and only the last one matters.
constexpr auto debounce = std::chrono::milliseconds(500);
constexpr auto pollEvery = std::chrono::milliseconds(50);
constexpr int failuresAllowed = 3;
constexpr const char* journalName = "finished";

// Sleeps for `time` unless `stop` is asked first; false when it was.
bool sleepUnlessStopped(std::stop_token stop, Clock::duration time)
{
    std::mutex lock;
    std::condition_variable_any never;
    std::unique_lock guard(lock);
    never.wait_for(guard, stop, time, [] { return false; });
    return !stop.stop_requested();
}

// The machine-wide half of the encoder slot: a lock file every Telvane process shares, held
// for the span of a run. Waiters hold a shared lock on a second file, so a process that ends a
// run and wants the next one lets a waiting process go first, as the slot in a process does.
class MachineEncoderLock {
public:
    // True once held, or when the lock file cannot be had at all (the slot in the process
    // still keeps one run in it); false when `stop` ended the wait.
    bool acquire(std::stop_token stop)
    {
        if (Clock::now() < yieldUntil_ && !sleepUnlessStopped(stop, yieldUntil_ - Clock::now()))
            return false;
        fs::path file = LiveStream::encoderLockFile();
        std::error_code ignored;
        fs::create_directories(file.parent_path(), ignored);
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            int why = errno;
            logger().notice("live: cannot open " + file.string() + " (" + std::generic_category().message(why)
                + "); other programs' encoders are not waited for");
            return true;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return true;
        logger().notice("live: waiting for another program's encoder run to end");
        int queue = ::open(queueFile(file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        bool queued = false;
        bool got = false;
        while (!got) {
            if (queue >= 0 && !queued)
                queued = ::flock(queue, LOCK_SH | LOCK_NB) == 0;
            got = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
            if (!got && !sleepUnlessStopped(stop, pollEvery))
                break;
        }
        if (queue >= 0)
            ::close(queue);
        if (!got) {
            ::close(fd_);
            fd_ = -1;
        }
        return got;
    }

    void release()
    {
        if (fd_ < 0)
            return;
        fs::path file = LiveStream::encoderLockFile();
        ::close(fd_);
        fd_ = -1;
        // Someone waits: the next run of this process starts after a few of their polls.
        if (int queue = ::open(queueFile(file).c_str(), O_RDWR | O_CLOEXEC); queue >= 0) {
            if (::flock(queue, LOCK_EX | LOCK_NB) != 0)
                yieldUntil_ = Clock::now() + 4 * pollEvery;
            ::close(queue);
        }
    }

private:
    static fs::path queueFile(fs::path file) { return file.replace_extension(".queue"); }
    int fd_ = -1;
    Clock::time_point yieldUntil_{};
};

// One encoder run at a time in the process, handed out in the order asked for, and then on
// the machine: two encoders would halve the speed of the one a picture waits for.
class EncoderSlot {
public:
    bool acquire(std::stop_token stop)
    {
        std::unique_lock guard(lock_);
        std::uint64_t ticket = next_++;
        waiting_.push_back(ticket);
        bool got = freed_.wait(guard, stop, [&] { return !busy_ && waiting_.front() == ticket; });
        std::erase(waiting_, ticket);
        if (got)
            busy_ = true;
        guard.unlock();
        freed_.notify_all();
        // Only the holder of the slot touches the machine lock.
        if (got && !machine_.acquire(stop)) {
            release();
            return false;
        }
        return got;
    }
    void release()
    {
        machine_.release();
        {
            std::lock_guard guard(lock_);
            busy_ = false;
        }
        freed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable_any freed_;
    bool busy_ = false;
    std::uint64_t next_ = 0;
    std::deque<std::uint64_t> waiting_;
    MachineEncoderLock machine_;
};

EncoderSlot& encoderSlot()
{
    static EncoderSlot slot;
    return slot;
}

std::string extension(LiveStream::Container container)
{
    return container == LiveStream::Container::fmp4 ? ".m4s" : ".ts";
}

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string journalHead(const LiveStream::Options& options)
{
    std::ostringstream head;
    head << "telvane-live 1 " << options.grid.count() << " " << options.grid.segmentSeconds << " "
         << (options.container == LiveStream::Container::fmp4 ? "fmp4" : "mpegts") << " ";
    // One line, whatever the identity holds.
    for (char c : options.identity)
        head << (c == '\n' || c == '\r' ? ' ' : c);
    head << "\n";
    return head.str();
}

// The last lines of what ffmpeg wrote to its error stream, for the user.
std::string errorText(const std::string& error, const std::string& fallback)
{
    std::string text = error;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.size() > 2000)
        text = text.substr(text.size() - 2000);
    return text.empty() ? fallback : text;
}

// The media time of movie time 0 in an MPEG-TS segment 0: the first video PES packet's
// presentation time (the sound's first packet starts earlier by the encoder's priming), else
// the sound's; absent when there is none.
std::optional<double> firstTimestamp(const fs::path& file)
{
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.resize(188 * 400);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    std::optional<std::uint64_t> video, sound;
    for (std::size_t at = 0; at + 188 <= bytes.size() && !video; at += 188) {
        auto packet = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        if (packet[0] != 0x47 || !(packet[1] & 0x40) || !(packet[3] & 0x10))
            continue;
        std::size_t payload = 4;
        if (packet[3] & 0x20)
            payload += 1 + packet[4];
        if (payload + 14 > 188)
            continue;
        const unsigned char* pes = packet + payload;
        bool isVideo = pes[3] >= 0xe0 && pes[3] <= 0xef;
        bool isSound = pes[3] == 0xbd || (pes[3] >= 0xc0 && pes[3] <= 0xdf);
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(isVideo || isSound) || !(pes[7] & 0x80))
            continue;
        std::uint64_t pts = (std::uint64_t(pes[9] & 0x0e) << 29) | (std::uint64_t(pes[10]) << 22)
            | (std::uint64_t(pes[11] & 0xfe) << 14) | (std::uint64_t(pes[12]) << 7) | (std::uint64_t(pes[13]) >> 1);
        if (isVideo)
            video = pts;
        else if (!sound)
            sound = pts;
    }
    auto first = video ? video : sound;
    if (!first)
        return std::nullopt;
    return static_cast<double>(*first) / 90000.0;
}

}  // namespace

struct LiveStream::State {
    const Options& options;
    std::string master, media;
    std::vector<std::string> subtitlePlaylists;
    std::vector<std::vector<LivePlaylists::Cue>> cues;
    int window = 4;  // segments a run makes in about four seconds

    mutable std::mutex lock;
    std::condition_variable_any changed;
    // -- guarded by lock
    std::vector<char> finished;
    int finishedCount = 0;
    bool stopped = false;
    bool joined = false;
    bool initReady = false;
    std::optional<std::string> failure;
    std::map<int, int> failures;  // failed runs by the segment they stopped at
    std::optional<int> target;    // the newest request the running run will not reach soon
    int lastRequest = -1;
    std::multiset<int> held;      // segments requests wait for now
    struct Planned {
        int first;
        int limit;
    };
    std::deque<Planned> planned;
    std::deque<double> speeds;  // of the last segments made, × real time
    std::optional<double> timestampOffset;
    int runCount = 0;
    int madeUntil = 0;
    std::map<int, int> shortEnds;  // runs to the end that ended without error before it, by where
    struct Running {
        Run files;
        int head = 0;
        Clock::time_point started;
        Clock::time_point lastFinished;
        bool madeOne = false;
        bool killed = false;
        bool exited = false;
        Process::Result result;
        std::string startError;
        std::stop_source stop;
        std::thread thread;
        fs::file_time_type seenTime{};
        std::uintmax_t seenSize = 0;
    };
    std::optional<Running> run;
    bool dirty = false;

    // Recursive: an observer may end its own subscription while it is told.
    std::shared_ptr<std::recursive_mutex> observersLock = std::make_shared<std::recursive_mutex>();
    ObserverList observers;
    std::stop_source joinStop;
    std::jthread scheduler;
    std::thread::id schedulerId;

    explicit State(const Options& o) : options(o) {}

    // The segments to make: the grid's, or fewer once runs found that the source ends sooner.
    int count() const { return madeUntil; }
    fs::path segmentFile(int k) const { return options.folder / LivePlaylists::segmentName(k, options.container); }

    bool inReach(int k) const
    {
        return run && !run->killed && run->head <= k && k < std::min(run->files.end, run->head + window);
    }

    int nextHole(int from) const
    {
        for (int k = std::max(0, from); k < count(); ++k)
            if (!finished[static_cast<std::size_t>(k)])
                return k;
        return count();
    }

    void publish(std::unique_lock<std::mutex>& guard)
    {
        if (!dirty)
            return;
        dirty = false;
        guard.unlock();
        {
            std::lock_guard observing(*observersLock);
            observers.notify();
        }
        guard.lock();
    }

    void markFinished(int k, Clock::time_point now)
    {
        finished[static_cast<std::size_t>(k)] = 1;
        ++finishedCount;
        dirty = true;
        if (int fd = ::open((options.folder / journalName).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); fd >= 0) {
            std::string line = std::to_string(k) + "\n";
            [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
        // The first segment of a run carries its start-up; the speed is that of the others.
        if (run->madeOne) {
            double seconds = std::chrono::duration<double>(now - run->lastFinished).count();
            double length = options.grid.lengths[static_cast<std::size_t>(k)];
            speeds.push_back(seconds > 0 ? length / seconds : 100);
            while (speeds.size() > 3)
                speeds.pop_front();
        }
        run->madeOne = true;
        run->lastFinished = now;
        changed.notify_all();
    }

    // Takes over the segments the run's own playlist lists now.
    void pollRun()
    {
        if (!run || run->killed)
            return;
        std::error_code error;
        auto time = fs::last_write_time(run->files.playlist, error);
        if (error)
            return;
        auto size = fs::file_size(run->files.playlist, error);
        if (error || (time == run->seenTime && size == run->seenSize))
            return;
        run->seenTime = time;
        run->seenSize = size;
        std::istringstream lines(readFile(run->files.playlist));
        std::string prefix = "run" + std::to_string(run->files.index) + "-";
        std::string suffix = extension(options.container);
        auto now = Clock::now();
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() || line[0] == '#')
                continue;
            std::string name = fs::path(line).filename().string();
            if (!name.starts_with(prefix) || !name.ends_with(suffix))
                continue;
            int k = -1;
            try {
                k = std::stoi(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
            } catch (const std::exception&) {
                continue;
            }
            if (k < run->files.first || k >= run->files.end || finished[static_cast<std::size_t>(k)])
                continue;
            if (options.container == Container::fmp4 && !initReady) {
                // Every run writes the same init segment; the first complete one serves them all.
                fs::rename(options.folder / run->files.initName, options.folder / "init.mp4", error);
                if (error) {
                    logger().notice("live: cannot keep the init segment: " + error.message());
                    continue;
                }
                initReady = true;
            }
            fs::rename(options.folder / name, segmentFile(k), error);
            if (error) {
                logger().notice("live: cannot keep segment " + std::to_string(k) + ": " + error.message());
                continue;
            }
            markFinished(k, now);
        }
        while (run->head < run->files.end && finished[static_cast<std::size_t>(run->head)])
            ++run->head;
    }

    void kill()
    {
        if (!run || run->killed)
            return;
        pollRun();
        run->killed = true;  // what it lists from now on may be cut short
        run->stop.request_stop();
    }

    Run filesFor(int first, int end)
    {
        Run files;
        files.first = first;
        files.end = end;
        files.index = runCount++;
        std::string name = "run" + std::to_string(files.index);
        files.playlist = options.folder / (name + ".m3u8");
        files.segments = options.folder / (name + "-%d" + extension(options.container));
        files.initName = name + "-init.mp4";
        std::error_code ignored;
        fs::remove(files.playlist, ignored);
        return files;
    }

    void launch(Run files, std::vector<std::string> arguments, std::string argumentError)
    {
        Running& started = run.emplace();
        started.files = std::move(files);
        started.head = started.files.first;
        started.started = started.lastFinished = Clock::now();
        started.startError = std::move(argumentError);
        int first = started.files.first, end = started.files.end;
        logger().notice("live: run " + std::to_string(started.files.index) + " for segments " + std::to_string(first)
            + "-" + std::to_string(end));
        Process::Options process{options.ffmpeg, std::move(arguments)};
        process.stop = started.stop.get_token();
        process.killAfter = 1.0;
        process.workingFolder = options.folder;
        bool startable = started.startError.empty();
        started.thread = startThread([this, process = std::move(process), startable] {
            Process::Result result;
            std::string startError;
            if (startable) {
                try {
                    result = Process::run(process);
                } catch (const std::system_error& error) {
                    startError = error.what();
                }
            }
            std::lock_guard guard(lock);
            run->result = std::move(result);
            if (!startError.empty())
                run->startError = startError;
            run->exited = true;
            changed.notify_all();
        });
    }

    // After the run's process has ended: what it made, what it left, what went wrong.
    void endRun(std::unique_lock<std::mutex>& guard)
    {
        guard.unlock();
        run->thread.join();
        guard.lock();
        pollRun();
        encoderSlot().release();
        Running ended = std::move(*run);
        run.reset();
        // What it wrote and nobody took: partial segments, its playlist, its init segment.
        std::error_code ignored;
        std::string prefix = "run" + std::to_string(ended.files.index);
        for (const auto& entry : fs::directory_iterator(options.folder, ignored)) {
            std::string name = entry.path().filename().string();
            if (name.starts_with(prefix + "-") || name.starts_with(prefix + ".m3u8"))
                fs::remove(entry.path(), ignored);
        }
        if (ended.killed || stopped)
            return;
        int hole = ended.files.first;
        while (hole < ended.files.end && finished[static_cast<std::size_t>(hole)])
            ++hole;
        if (ended.result.succeeded() && ended.startError.empty() && hole == ended.files.end)
            return;
        // A run to the end that ends well but early, three times at the same place: the source
        // is shorter than its stated duration. What it has is the movie.
        bool tail = ended.result.succeeded() && ended.startError.empty() && ended.files.end == count()
            && std::none_of(finished.begin() + hole, finished.begin() + count(), [](char made) { return made; });
        if (tail && ++shortEnds[hole] >= failuresAllowed) {
            logger().notice("live: the source ends before segment " + std::to_string(hole) + " of "
                + std::to_string(count()) + "; the stream ends there");
            madeUntil = hole;
            dirty = true;
            changed.notify_all();
            return;
        }
        if (tail) {
            if (!target)
                target = hole;
            return;
        }
        std::string why = !ended.startError.empty() ? ended.startError
            : ended.result.signal                   ? "ffmpeg ended by " + Process::signalText(*ended.result.signal)
            : !ended.result.succeeded() ? errorText(ended.result.error, "ffmpeg failed (exit code " + std::to_string(ended.result.exitCode) + ")")
                                        : "ffmpeg ended before segment " + std::to_string(hole);
        if (hole >= ended.files.end)
            hole = ended.files.first;
        int failed = ++failures[hole];
        logger().notice("live: run for segments " + std::to_string(ended.files.first) + "-" + std::to_string(ended.files.end)
            + " failed at " + std::to_string(hole) + " (" + std::to_string(failed) + "): " + why);
        if (failed >= failuresAllowed) {
            failure = why;
            stopped = true;
            dirty = true;
            changed.notify_all();
        } else if (!target) {
            target = hole;
        }
    }

    // Where the next run starts and where it stops; `take` uses up the request or plan it
    // follows.
    std::optional<std::pair<int, int>> nextRun(bool take)
    {
        std::optional<int> first;
        int limit = count();
        // The leading segments go before anything a receiver asks for: it reads them first.
        bool leading = !planned.empty() && planned.front().limit < count() && planned.front().first == 0
            && !finished[0];
        if (leading) {
            first = 0;
            limit = planned.front().limit;
            if (take)
                planned.pop_front();
            take = false;
        } else if (target && !finished[static_cast<std::size_t>(*target)]) {
            // A receiver that asked for k and then k + 1 wants k first.
            first = *target;
            for (int k : held)
                if (k > *target - window && k < *first && !finished[static_cast<std::size_t>(k)])
                    first = k;
        }
        std::size_t plans = 0;
        for (; !first && plans < planned.size(); ++plans) {
            const Planned& next = planned[plans];
            if (next.first < count() && !finished[static_cast<std::size_t>(next.first)]) {
                first = next.first;
                limit = next.limit;
            }
        }
        if (take) {
            target.reset();
            planned.erase(planned.begin(), planned.begin() + static_cast<std::ptrdiff_t>(plans));
        }
        if (!first) {
            // Holes ahead of the receiver first, then the rest from the start.
            int hole = nextHole(lastRequest);
            if (hole >= count())
                hole = nextHole(0);
            if (hole >= count())
                return std::nullopt;
            first = hole;
        }
        int end = *first + 1;
        while (end < std::min(limit, count()) && !finished[static_cast<std::size_t>(end)])
            ++end;
        return std::pair{*first, end};
    }

    void loop(std::stop_token stop)
    {
        std::unique_lock guard(lock);
        while (!stop.stop_requested() && !stopped) {
            if (run) {
                pollRun();
                if (run->exited) {
                    endRun(guard);
                } else {
                    if (target && (finished[static_cast<std::size_t>(*target)] || inReach(*target)))
                        target.reset();
                    // The short run of the leading segments is not cut: the receiver reads them first.
                    bool leadingRun = run->files.first == 0 && run->files.end <= options.leadingSegments
                        && options.leadingSegments < options.grid.count();
                    if (target && !run->killed && !leadingRun && Clock::now() - run->started >= debounce)
                        kill();
                    changed.wait_for(guard, stop, pollEvery, [&] { return run && run->exited; });
                }
            } else if (nextRun(false)) {
                // Waiting for the process's encoder slot may take a while: the lock is free,
                // and what to make is decided once the slot is ours.
                guard.unlock();
                bool got = encoderSlot().acquire(stop);
                guard.lock();
                if (!got)
                    break;
                auto next = nextRun(true);
                if (!next || stopped) {
                    encoderSlot().release();
                    continue;
                }
                // The arguments are made without the lock: the maker may ask the stream.
                Run files = filesFor(next->first, next->second);
                guard.unlock();
                std::vector<std::string> arguments;
                std::string argumentError;
                try {
                    arguments = options.encoderArguments(files);
                } catch (const std::exception& error) {
                    argumentError = std::string("cannot make the encoder's arguments: ") + error.what();
                }
                guard.lock();
                if (stopped || stop.stop_requested()) {
                    encoderSlot().release();
                    break;
                }
                launch(std::move(files), std::move(arguments), std::move(argumentError));
            } else {
                changed.wait(guard, stop, [&] { return stopped || target.has_value(); });
            }
            publish(guard);
        }
        if (run) {
            kill();
            endRun(guard);
        }
        publish(guard);
    }
};

fs::path LiveStream::encoderLockFile()
{
    // The runtime folder is the user's own and goes with the session; the cache folder when
    // there is none.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && fs::path(runtime).is_absolute())
        return fs::path(runtime) / "telvane" / "live-encoder.lock";
    return Paths::cacheHome() / "Telvane" / "live-encoder.lock";
}

LiveStream::LiveStream(Options options) : options_(std::move(options)), state_(std::make_unique<State>(options_)) {}

std::shared_ptr<LiveStream> LiveStream::start(Options options, double startAt, std::string& error)
{
    if (options.grid.count() == 0 || !options.encoderArguments) {
        error = "nothing to stream: the movie has no duration";
        return nullptr;
    }
    std::error_code failed;
    fs::create_directories(options.folder, failed);
    if (failed) {
        error = "cannot make the folder " + options.folder.string() + ": " + failed.message();
        return nullptr;
    }
    struct statvfs space {};
    if (options.bandwidth > 0 && ::statvfs(options.folder.c_str(), &space) == 0) {
        double needed = 1.2 * options.grid.duration * static_cast<double>(options.bandwidth) / 8;
        double free = static_cast<double>(space.f_bavail) * static_cast<double>(space.f_frsize);
        if (free < needed) {
            error = "not enough free disk space in " + options.folder.string() + ": the movie needs about "
                + std::to_string(static_cast<long long>(needed / 1e9 + 0.5)) + " GB, "
                + std::to_string(static_cast<long long>(free / 1e9 + 0.5)) + " GB are free";
            return nullptr;
        }
    }
    std::shared_ptr<LiveStream> stream(new LiveStream(std::move(options)));
    State& state = *stream->state_;
    const Options& o = stream->options_;
    int count = o.grid.count();
    state.finished.assign(static_cast<std::size_t>(count), 0);
    state.madeUntil = count;
    state.window = std::max(2, static_cast<int>(std::ceil(8 / o.grid.segmentSeconds)));
    state.master = LivePlaylists::master(o);
    state.media = LivePlaylists::media(o);
    for (std::size_t i = 0; i < o.subtitles.size(); ++i) {
        state.subtitlePlaylists.push_back(LivePlaylists::subtitles(o, static_cast<int>(i)));
        state.cues.push_back(LivePlaylists::parseWebVtt(readFile(o.subtitles[i].webvtt)));
    }
    if (o.container == Container::fmp4)
        state.timestampOffset = 1.0;  // media time = movie time + 1 s

    // Segments an earlier stream of this movie finished here are kept; anything else it left
    // (runs cut short) goes.
    std::string head = journalHead(o);
    std::istringstream journal(readFile(o.folder / journalName));
    std::string firstLine;
    bool reuse = std::getline(journal, firstLine) && firstLine + "\n" == head
        && (o.container == Container::mpegts || fs::exists(o.folder / "init.mp4", failed));
    if (reuse) {
        for (std::string line; std::getline(journal, line);) {
            int k = -1;
            try {
                k = std::stoi(line);
            } catch (const std::exception&) {
                continue;
            }
            if (k >= 0 && k < count && !state.finished[static_cast<std::size_t>(k)]
                && fs::is_regular_file(state.segmentFile(k), failed)) {
                state.finished[static_cast<std::size_t>(k)] = 1;
                ++state.finishedCount;
            }
        }
        state.initReady = o.container == Container::fmp4;
    }
    for (const auto& entry : fs::directory_iterator(o.folder, failed)) {
        std::string name = entry.path().filename().string();
        int k = LivePlaylists::segmentNumber(name, o.container);
        bool kept = reuse && ((k >= 0 && k < count && state.finished[static_cast<std::size_t>(k)]) || name == "init.mp4");
        // A join cut short (the program ended while ffmpeg remuxed) leaves its "joined…" files too.
        if (!kept && (name.starts_with("run") || name.starts_with("seg") || name.starts_with("joined") || name == "init.mp4"))
            fs::remove(entry.path(), failed);
    }
    {
        std::ofstream rewritten(o.folder / journalName, std::ios::trunc);
        rewritten << head;
        for (int k = 0; k < count; ++k)
            if (state.finished[static_cast<std::size_t>(k)])
                rewritten << k << "\n";
        if (!rewritten.flush()) {
            error = "cannot write in " + o.folder.string();
            return nullptr;
        }
    }

    int first = o.grid.segmentAt(std::max(0.0, startAt));
    if (first > 0 && o.leadingSegments > 0)
        state.planned.push_back({0, std::min(o.leadingSegments, count)});
    state.planned.push_back({first, count});
    state.lastRequest = first;
    state.scheduler = std::jthread([&state](std::stop_token stop) {
        state.loop(stop);
        freeThreadState();
    });
    state.schedulerId = state.scheduler.get_id();
    return stream;
}

LiveStream::~LiveStream()
{
    stop();
    if (state_->scheduler.joinable() && std::this_thread::get_id() != state_->scheduler.get_id())
        state_->scheduler.join();
    else if (state_->scheduler.joinable())
        state_->scheduler.detach();
}

void LiveStream::stop()
{
    {
        std::lock_guard guard(state_->lock);
        if (!state_->stopped)
            state_->dirty = true;
        state_->stopped = true;
        state_->kill();
        state_->changed.notify_all();
    }
    state_->joinStop.request_stop();
    state_->scheduler.request_stop();
    // The scheduler waits for the run's process before it ends; stop() from an observer (on
    // the scheduler itself) cannot wait for it.
    if (state_->scheduler.joinable() && std::this_thread::get_id() != state_->scheduler.get_id())
        state_->scheduler.join();
}

LiveStream::Status LiveStream::status() const
{
    std::lock_guard guard(state_->lock);
    Status status;
    status.segments = state_->count();
    status.finished = state_->finishedCount;
    for (int k = 0; k < status.segments;) {
        if (!state_->finished[static_cast<std::size_t>(k)]) {
            ++k;
            continue;
        }
        int end = k;
        while (end < status.segments && state_->finished[static_cast<std::size_t>(end)])
            ++end;
        status.finishedRanges.emplace_back(k, end);
        k = end;
    }
    // Once everything is made there is nothing left to fall behind with.
    status.fallingBehind = !status.complete() && state_->speeds.size() == 3
        && std::all_of(state_->speeds.begin(), state_->speeds.end(), [](double speed) { return speed < 1.1; });
    status.failure = state_->failure;
    return status;
}

Subscription LiveStream::observe(std::function<void()> observer)
{
    std::lock_guard guard(*state_->observersLock);
    auto added = state_->observers.add(std::move(observer));
    // Ending the subscription takes the same lock, as adding did; it may outlive the stream.
    return Subscription([lock = state_->observersLock, added = std::make_shared<Subscription>(std::move(added))] {
        std::lock_guard ending(*lock);
        added->reset();
    });
}

std::optional<LiveStream::Body> LiveStream::fetch(std::string_view name, std::chrono::steady_clock::time_point deadline)
{
    State& state = *state_;
    const std::string playlistType = "application/vnd.apple.mpegurl";
    std::unique_lock guard(state.lock);
    if (state.stopped)
        return std::nullopt;
    if (name == "master.m3u8")
        return Body{playlistType, state.master, {}};
    if (name == "video.m3u8")
        return Body{playlistType, state.media, {}};
    if (name.starts_with("subs/")) {
        std::string_view rest = name.substr(5);
        auto slash = rest.find('/');
        std::string_view trackText = rest.substr(0, slash == std::string_view::npos ? rest.find('.') : slash);
        int track = -1;
        try {
            std::size_t used = 0;
            track = std::stoi(std::string(trackText), &used);
            if (used != trackText.size())
                return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (track < 0 || track >= static_cast<int>(state.cues.size()))
            return std::nullopt;
        if (slash == std::string_view::npos)
            return rest == std::string(trackText) + ".m3u8"
                ? std::optional(Body{playlistType, state.subtitlePlaylists[static_cast<std::size_t>(track)], {}})
                : std::nullopt;
        std::string_view segment = rest.substr(slash + 1);
        if (!segment.ends_with(".vtt"))
            return std::nullopt;
        int k = -1;
        try {
            std::size_t used = 0;
            std::string digits(segment.substr(0, segment.size() - 4));
            k = std::stoi(digits, &used);
            if (used != digits.size())
                return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (k < 0 || k >= options_.grid.count())
            return std::nullopt;
        // The cue times map to the media timestamps, which for MPEG-TS the muxer shifts by a
        // delay of its own: read it from the first segment.
        if (!state.timestampOffset) {
            if (!state.changed.wait_until(guard, deadline, [&] { return state.stopped || state.finished[0]; }) || !state.finished[0])
                return std::nullopt;
            guard.unlock();
            auto offset = firstTimestamp(state.segmentFile(0));
            guard.lock();
            state.timestampOffset = offset.value_or(1.0);
        }
        return Body{"text/vtt",
            LivePlaylists::subtitleSegment(state.cues[static_cast<std::size_t>(track)], options_.grid, k, *state.timestampOffset), {}};
    }
    if (options_.container == Container::fmp4 && name == "init.mp4") {
        if (!state.changed.wait_until(guard, deadline, [&] { return state.stopped || state.initReady; }) || !state.initReady || state.joined)
            return std::nullopt;
        return Body{"video/mp4", std::nullopt, options_.folder / "init.mp4"};
    }
    int k = LivePlaylists::segmentNumber(name, options_.container);
    if (k < 0 || k >= state.count() || state.joined)
        return std::nullopt;
    state.lastRequest = k;
    if (!state.stopped) {
        if (!state.finished[static_cast<std::size_t>(k)]) {
            if (!state.inReach(k))
                state.target = k;
        } else {
            // Playback moves towards a hole: start on it before the receiver gets there.
            int hole = state.nextHole(k);
            if (hole < state.count() && hole < k + state.window && !state.inReach(hole))
                state.target = hole;
        }
        state.changed.notify_all();
    }
    auto waiting = state.held.insert(k);
    state.changed.wait_until(guard, deadline, [&] {
        return state.stopped || state.finished[static_cast<std::size_t>(k)] || k >= state.count();
    });
    state.held.erase(waiting);
    if (!state.finished[static_cast<std::size_t>(k)] || state.joined)
        return std::nullopt;
    return Body{options_.container == Container::fmp4 ? "video/mp4" : "video/mp2t", std::nullopt, state.segmentFile(k)};
}

bool LiveStream::join(const std::filesystem::path& output, std::string& error)
{
    State& state = *state_;
    std::vector<fs::path> parts;
    {
        std::lock_guard guard(state.lock);
        if (state.finishedCount != state.count() || state.joined) {
            error = state.joined ? "the segments have been joined already" : "not every segment exists yet";
            return false;
        }
        if (options_.container == Container::fmp4)
            parts.push_back(options_.folder / "init.mp4");
        for (int k = 0; k < state.count(); ++k)
            parts.push_back(state.segmentFile(k));
    }
    fs::path whole = options_.folder / (options_.container == Container::fmp4 ? "joined.mp4" : "joined.ts");
    fs::path part = output;
    part += ".part";
    std::error_code ignored;
    auto cleanUp = [&] {
        fs::remove(whole, ignored);
        fs::remove(part, ignored);
    };
    {
        std::ofstream out(whole, std::ios::binary | std::ios::trunc);
        for (const auto& file : parts) {
            std::ifstream in(file, std::ios::binary);
            if (!in || !(out << in.rdbuf())) {
                error = "cannot join the segments: " + file.string() + " cannot be read";
                out.close();
                cleanUp();
                return false;
            }
        }
        if (!out.flush()) {
            error = "cannot write " + whole.string() + " (is the disk full?)";
            out.close();
            cleanUp();
            return false;
        }
    }
    std::vector<std::string> arguments{"-nostdin", "-v", "error", "-y", "-i", whole.string()};
    for (const auto& track : options_.subtitles)
        arguments.insert(arguments.end(), {"-i", track.webvtt.string()});
    arguments.insert(arguments.end(), {"-map", "0"});
    for (std::size_t i = 0; i < options_.subtitles.size(); ++i)
        arguments.insert(arguments.end(), {"-map", std::to_string(i + 1) + ":0"});
    arguments.insert(arguments.end(), {"-c", "copy"});
    if (!options_.subtitles.empty())
        arguments.insert(arguments.end(), {"-c:s", "mov_text"});
    for (std::size_t i = 0; i < options_.subtitles.size(); ++i) {
        const auto& track = options_.subtitles[i];
        std::string stream = "-metadata:s:s:" + std::to_string(i);
        if (track.fileLanguage)
            arguments.insert(arguments.end(), {stream, "language=" + *track.fileLanguage});
        if (!track.name.empty())
            arguments.insert(arguments.end(), {stream, "title=" + track.name, stream, "handler_name=" + track.name});
        std::string flags = track.isDefault ? "default" : "";
        if (track.isForced)
            flags += flags.empty() ? "forced" : "+forced";
        arguments.insert(arguments.end(), {"-disposition:s:" + std::to_string(i), flags.empty() ? "0" : flags});
    }
    arguments.insert(arguments.end(), {"-movflags", "+faststart", "-f", "mp4", part.string()});
    Process::Options remux{options_.ffmpeg, std::move(arguments)};
    remux.stop = state.joinStop.get_token();
    Process::Result result;
    try {
        result = Process::run(remux);
    } catch (const std::system_error& failed) {
        error = failed.what();
        cleanUp();
        return false;
    }
    if (!result.succeeded() || state.joinStop.stop_requested()) {
        error = state.joinStop.stop_requested() ? "stopped" : errorText(result.error, "ffmpeg could not join the segments");
        cleanUp();
        return false;
    }
    fs::rename(part, output, ignored);
    if (ignored) {
        error = "cannot write " + output.string() + ": " + ignored.message();
        cleanUp();
        return false;
    }
    {
        std::lock_guard guard(state.lock);
        state.joined = true;
        state.changed.notify_all();
    }
    fs::remove(whole, ignored);
    for (const auto& file : parts)
        fs::remove(file, ignored);
    fs::remove(options_.folder / journalName, ignored);
    return true;
}

}  // namespace telvane::airplay
