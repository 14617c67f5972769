// AirPlay benchmarks: the media server's throughput with one and four parallel range readers
// beside `cat` of the same file, and the time from starting a session to the receiver's first
// "playing" report against the receiver double (default timing: polling starts 1 s after /play).
#include "ReceiverDouble.h"
#include "airplay/playback/MediaServer.h"
#include "airplay/playback/VideoSession.h"
#include "support/Scheduler.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace telvane;

namespace {

namespace fs = std::filesystem;
// A whole number of MiB, because benchFile writes 1 MiB blocks; any remainder would be dropped and
// the size check would then rewrite the file on every run.
constexpr std::uint64_t fileSize = 256ull << 20;

const fs::path& benchFile()
{
    // The static's initializer runs once per process, so both benchmarks that read the file share
    // it and only the first call can pay for writing it.
    static fs::path file = [] {
        fs::path folder = fs::temp_directory_path() / "telvane-bench";
        fs::create_directories(folder);
        fs::path path = folder / "airplay-256MB.bin";
        // A file left by an earlier run is reused if its length matches, so one cut short is
        // rewritten; the contents are not compared.
        if (!fs::exists(path) || fs::file_size(path) != fileSize) {
            std::ofstream out(path, std::ios::binary);
            std::string block(1 << 20, '\0');
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>(i * 131);
            for (std::uint64_t i = 0; i < (fileSize >> 20); ++i)
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // The stream was closed at the end of the block above, so the data is flushed before a
        // caller opens the path.
        return path;
    }();
    return file;
}

// GETs bytes first..last and counts what arrives.
std::uint64_t fetch(std::uint16_t port, const std::string& path, std::uint64_t first, std::uint64_t last)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    // Both ends of an HTTP range are inclusive. "Connection: close" makes the server end the
    // stream after the response, which is what stops the receive loop without parsing a length.
    std::string request = "GET " + path + " HTTP/1.1\r\nRange: bytes=" + std::to_string(first) + "-"
        + std::to_string(last) + "\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    static thread_local std::vector<char> buffer(1 << 20);
    // Response headers are counted too, so a full answer comes to slightly more than last - first
    // + 1.
    std::uint64_t total = 0;
    for (;;) {
        ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        total += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    return total;
}

void MediaServerRangeReaders(benchmark::State& state)
{
    int readers = static_cast<int>(state.range(0));
    std::string error;
    auto server = airplay::MediaServer::start("127.0.0.1", error);
    if (!server) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::string url = server->registerFile(benchFile(), error);
    std::string path = url.substr(url.find('/', 7));
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::uint64_t share = fileSize / static_cast<std::uint64_t>(readers);
        for (int i = 0; i < readers; ++i)
            threads.emplace_back([&, i] {
                std::uint64_t first = share * static_cast<std::uint64_t>(i);
                // With four readers a share is 67108864 bytes, so reader 1 asks for
                // 67108864-134217727. The last reader runs to the end of the file and takes up any
                // division remainder.
                fetch(server->port(), path, first, i == readers - 1 ? fileSize - 1 : first + share - 1);
            });
        // Joining inside the iteration times the slowest reader and keeps the variables captured
        // by reference alive.
        for (auto& thread : threads)
            thread.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
// Wall time is used because the transfer happens on other threads, which the main thread's CPU
// time would miss.
BENCHMARK(MediaServerRangeReaders)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void CatOfTheFile(benchmark::State& state)
{
    const fs::path& file = benchFile();
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 is the child's standard output, so cat's bytes are discarded and no pipe
        // reader slows it.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char cat[] = "cat";
        std::string name = file.string();
        char* argv[] = {cat, name.data(), nullptr};
        pid_t pid = -1;
        posix_spawnp(&pid, "cat", &actions, nullptr, argv, nullptr);
        posix_spawn_file_actions_destroy(&actions);
        // Waiting reaps the child and makes the iteration cover cat's whole life, process start
        // included.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(CatOfTheFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void StartToFirstPlaying(benchmark::State& state)
{
    ManualScheduler scheduler;
    // The scheduler is a local, so the global pointer to it is cleared before this function
    // returns.
    Scheduler::setMain(&scheduler);
    fs::path movie = fs::temp_directory_path() / "telvane-bench" / "airplay-movie.mp4";
    if (!fs::exists(movie)) {
        // Any bytes do: the double fetches them but does not decode.
        std::ofstream(movie, std::ios::binary) << std::string(4 << 20, 'm');
    }
    test::ReceiverDouble tv({.duration = 600, .stopOnDisconnect = false});
    for (auto _ : state) {
        auto session = airplay::VideoSession::start({"Double", "double", {"127.0.0.1", tv.port()}}, movie, 0, {});
        // Session work progresses while this thread runs the scheduler; the wait gives up after 30
        // seconds.
        scheduler.runUntil([&] { return session->state() == ExternalPlayback::State::playing; }, 30);
        state.PauseTiming();
        session->stop();
        // Stopping is untimed, but it is waited for so that the next session does not overlap this
        // one on the shared receiver.
        scheduler.runUntil([&] { return session->end().has_value(); }, 30);
        state.ResumeTiming();
    }
    // Workers get up to 30 seconds to finish while the main scheduler is still installed.
    airplay::VideoSession::waitForWorkers(30);
    Scheduler::setMain(nullptr);
}
BENCHMARK(StartToFirstPlaying)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
