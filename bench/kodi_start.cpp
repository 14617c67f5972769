// From starting `telvane play` to Kodi's own clock moving, beside a bare sender: a few lines of
// Python that serve the same file over plain HTTP and POST /play to Kodi. Kodi is the tests' one
// (tests/common/KodiReceiver: root, a private network namespace); its time is read over JSON-RPC
// (Player.GetProperties) every 40 ms. Each round runs the bare sender and every telvane given, in
// turn (the order alternates), so the differences are paired; each telvane run has a store of
// its own, so it starts at the beginning.
//
// Usage: kodi_start [--runs N] [--warmup N] [--keep] [TELVANE ...]   (default: 9 rounds after 1
// not counted, the telvane of this build; --keep leaves the runs' folder, with telvane's logs and
// each run's start time, and says where; KODI_START_TRACE=1 prints Kodi's times as they change)
#include "common/KodiReceiver.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double moveLimit = 40;     // a run whose movie does not move by then has failed
constexpr double stopLimit = 20;
constexpr double handoverWait = 1.0;  // the handover's fixed first wait
// Kodi 20 has been seen to crash (its announcing thread) under a faster stream of connections.
constexpr auto samplePeriod = std::chrono::milliseconds(40);

// Serves the folder on an ephemeral port, POSTs /play to the receiver on a connection it keeps
// (Kodi ends the playback when it closes), and ends when its standard input does.
constexpr const char* bareSender = R"(import functools, http.client, http.server, sys, threading
folder, name, receiver = sys.argv[1:4]
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
threading.Thread(target=server.serve_forever, daemon=True).start()
host, port = receiver.rsplit(":", 1)
control = http.client.HTTPConnection(host, int(port), timeout=10)
body = "Content-Location: http://127.0.0.1:%d/%s\nStart-Position: 0\n" % (server.server_port, name)
control.request("POST", "/play", body, {"Content-Type": "text/parameters"})
control.getresponse().read()
sys.stdin.read()
)";

// A child with a pipe to its standard input, its output and its errors appended to files.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const fs::path& out,
        const fs::path& log)
    {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::vector<char*> args, env;
        std::vector<std::string> strings = argv;
        for (auto& text : strings)
            args.push_back(text.data());
        args.push_back(nullptr);
        std::vector<std::string> variables;
        for (char** entry = environ; *entry; ++entry)
            variables.emplace_back(*entry);
        variables.insert(variables.end(), environment.begin(), environment.end());
        for (auto& text : variables)
            env.push_back(text.data());
        env.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        in_ = in[1];
    }
    ~Child() { finish(""); }
    bool started() const { return pid_ > 0; }
    // Writes `line` (if any), closes its input and waits for its end; killed after stopLimit.
    void finish(const std::string& line)
    {
        if (in_ >= 0) {
            if (!line.empty())
                [[maybe_unused]] auto written = ::write(in_, line.data(), line.size());
            ::close(in_);
            in_ = -1;
        }
        if (pid_ <= 0)
            return;
        auto deadline = Clock::now() + std::chrono::duration<double>(stopLimit);
        while (Clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::fprintf(stderr, "kodi_start: pid %d did not end; killed\n", pid_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
};

// Seconds from `start` to the first sample in which Kodi's time is past its start and later
// than in the sample before: the movie moves. (Kodi reports 0 with nothing loaded, and a
// little below 0 while it opens the movie.) None when it did not within moveLimit.
std::optional<double> untilKodiMoves(telvane::test::KodiReceiver& kodi, Clock::time_point start)
{
    constexpr double started = 0.05;
    std::optional<double> before;
    bool trace = std::getenv("KODI_START_TRACE") != nullptr;
    while (Clock::now() - start < std::chrono::duration<double>(moveLimit)) {
        std::optional<double> now = kodi.time();
        auto at = Clock::now();
        if (trace && now != before)
            std::fprintf(stderr, "%.3f %s\n", std::chrono::duration<double>(at - start).count(),
                now ? std::to_string(*now).c_str() : "-");
        if (now && before && *now >= started && *now > *before)
            return std::chrono::duration<double>(at - start).count();
        before = now;
        std::this_thread::sleep_for(samplePeriod);
    }
    return std::nullopt;
}

// Seconds from `start` until the status lines in `out` say "playing"; none within `limit`.
std::optional<double> untilPlayingLine(const fs::path& out, Clock::time_point start, double limit)
{
    while (Clock::now() - start < std::chrono::duration<double>(limit)) {
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line))
            if (line.find("\"state\":\"playing\"") != std::string::npos)
                return std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(samplePeriod);
    }
    return std::nullopt;
}

// Kodi answers, or is started again; false when it cannot be.
bool kodiAlive(telvane::test::KodiReceiver& kodi)
{
    if (kodi.rpc("JSONRPC.Ping"))
        return true;
    std::string why;
    std::fprintf(stderr, "kodi_start: Kodi does not answer; starting it again\n");
    if (kodi.restart(why))
        return true;
    std::fprintf(stderr, "kodi_start: Kodi does not start again: %s\n", why.c_str());
    return false;
}

void stopKodi(telvane::test::KodiReceiver& kodi)
{
    for (int i = 0; i < 100 && kodi.hasActivePlayer(); ++i) {
        kodi.stopPlayback();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // Kodi settles before the next run
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void row(const std::string& what, const std::vector<double>& values)
{
    if (values.empty()) {
        std::printf("%-44s no runs\n", what.c_str());
        return;
    }
    std::printf("%-44s median %6.3f   min %6.3f   max %6.3f   (%zu runs)\n", what.c_str(), median(values),
        *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
        values.size());
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 9;
    int warmup = 1;
    bool keep = false;
    std::vector<std::string> binaries;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--warmup" && i + 1 < argc)
            warmup = std::max(0, std::atoi(argv[++i]));
        else if (argument == "--keep")
            keep = true;
        else
            binaries.push_back(fs::absolute(argument).string());
    }
    if (binaries.empty())
        binaries.push_back(TELVANE_BINARY);

    // A command that ended by itself (its receiver went) must not end this one as it is told to stop.
    std::signal(SIGPIPE, SIG_IGN);
    std::string why;
    telvane::test::KodiReceiver* kodi = telvane::test::KodiReceiver::shared(why);
    if (!kodi) {
        std::fprintf(stderr, "kodi_start: no Kodi here: %s\n", why.c_str());
        return 2;
    }
    if (!kodi->running() && !kodi->restart(why)) {
        std::fprintf(stderr, "kodi_start: Kodi does not start: %s\n", why.c_str());
        return 2;
    }

    fs::path folder = fs::temp_directory_path() / ("telvane-kodi-start-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::path movie = folder / "Film.mp4";
    // Three minutes of 720p H.264 with AAC in a fast-start MP4: played as it is, nothing prepared.
    std::string make = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=24:duration=180 "
                       "-f lavfi -i sine=duration=180 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 48 "
                       "-c:a aac -movflags +faststart " + movie.string();
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "kodi_start: ffmpeg could not make the movie\n");
        return 2;
    }
    fs::path sender = folder / "bare_sender.py";
    std::ofstream(sender) << bareSender;
    fs::path log = folder / "runs.log";

    std::vector<std::string> names{"bare sender"};
    for (const auto& binary : binaries)
        names.push_back(binary);
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::vector<double>> overBare;           // telvane - bare, same round
    std::map<std::string, std::vector<double>> overFirst;          // telvane - the first telvane, same round
    std::map<std::string, std::vector<double>> playingLine;      // to telvane's first "playing"
    std::map<std::string, int> failures;
    int homes = 0;
    stopKodi(*kodi);
    for (int round = -warmup; round < rounds; ++round) {
        bool counted = round >= 0;
        std::vector<std::string> order = names;
        if (round % 2 != 0)
            std::reverse(order.begin(), order.end());
        std::map<std::string, double> took;
        for (const auto& name : order) {
            if (!kodiAlive(*kodi))
                return 1;
            std::optional<double> seconds;
            {
                // The log's lines carry the time of day: so does the start of each run.
                auto now = std::chrono::system_clock::now();
                std::time_t whole = std::chrono::system_clock::to_time_t(now);
                char clock[16];
                std::strftime(clock, sizeof clock, "%H:%M:%S", std::localtime(&whole));
                auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
                std::ofstream(log, std::ios::app) << "--- " << clock << "." << std::setfill('0') << std::setw(3) << millis
                                                  << " start: " << name << "\n";
            }
            if (name == "bare sender") {
                auto start = Clock::now();
                Child child({"/usr/bin/python3", sender.string(), folder.string(), movie.filename().string(),
                                kodi->hostPort()},
                    {}, log, log);
                if (child.started())
                    seconds = untilKodiMoves(*kodi, start);
                child.finish("");
            } else {
                fs::path home = folder / ("home-" + std::to_string(++homes));
                fs::create_directories(home);
                std::vector<std::string> environment{"HOME=" + home.string(), "XDG_STATE_HOME=" + home.string() + "/state",
                    "XDG_CACHE_HOME=" + home.string() + "/cache", "XDG_CONFIG_HOME=" + home.string() + "/config",
                    "XDG_DATA_HOME=" + home.string() + "/data"};
                auto start = Clock::now();
                fs::path out = home / "status.jsonl";
                Child child({name, "play", movie.string(), "--to", kodi->hostPort(), "--json"}, environment, out, log);
                if (child.started())
                    seconds = untilKodiMoves(*kodi, start);
                // Then to the command's own "playing": the handover is over.
                if (seconds) {
                    if (auto line = untilPlayingLine(out, start, moveLimit); line && counted)
                        playingLine[name].push_back(*line);
                }
                child.finish("stop\n");
            }
            stopKodi(*kodi);
            if (!counted)
                continue;
            if (!seconds) {
                ++failures[name];
                std::fprintf(stderr, "kodi_start: round %d: %s: Kodi's time did not move\n", round + 1, name.c_str());
                continue;
            }
            took[name] = *seconds;
            times[name].push_back(*seconds);
        }
        for (const auto& binary : binaries) {
            if (took.count(binary) && took.count("bare sender"))
                overBare[binary].push_back(took[binary] - took["bare sender"]);
            if (binary != binaries.front() && took.count(binary) && took.count(binaries.front()))
                overFirst[binary].push_back(took[binary] - took[binaries.front()]);
        }
        if (counted)
            std::fprintf(stderr, "kodi_start: round %d of %d done\n", round + 1, rounds);
    }

    std::printf("seconds from the command's start to Kodi's time moving (Kodi 20 on loopback, %d rounds)\n", rounds);
    for (const auto& name : names)
        row(name, times[name]);
    std::printf("seconds from the command's start to its first \"playing\" line (the handover adopted):\n");
    for (const auto& binary : binaries)
        row(binary, playingLine[binary]);
    std::printf("paired, telvane minus the bare sender (the handover's fixed wait is %.1f s):\n", handoverWait);
    for (const auto& binary : binaries)
        row(binary, overBare[binary]);
    if (binaries.size() > 1) {
        std::printf("paired, minus %s:\n", binaries.front().c_str());
        for (size_t i = 1; i < binaries.size(); ++i)
            row(binaries[i], overFirst[binaries[i]]);
    }
    for (const auto& [name, count] : failures)
        std::printf("%s: %d runs in which Kodi's time never moved\n", name.c_str(), count);
    std::error_code ignored;
    if (keep)
        std::printf("the runs are in %s\n", folder.c_str());
    else
        fs::remove_all(folder, ignored);
    return 0;
}
