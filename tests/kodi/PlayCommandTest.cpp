// `telvane play` to Kodi: what Kodi itself reports (its JSON-RPC) while the command plays,
// seeks, pauses, is stopped at the TV or by the command, resumes the next time, is interrupted
// during the handover, and outlives a Kodi that dies.
#include "common/KodiReceiver.h"
#include "common/MediaFixtures.h"
#include "common/PlayProcess.h"
#include "airplay/playback/PlaybackRules.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace telvane {
namespace {

// Drives a real Kodi through the play command twice, comparing what the command prints with what
// Kodi itself reports. The first run plays, seeks to 30 s, pauses, goes on, has its playback
// stopped on Kodi's side and then exits. The second run uses the same movie and arguments and must
// start near the position where the first one stalled. The steps depend on each other, so their
// order matters. Two minutes of movie leave room for the seek and the resume without reaching the
// end.
constexpr double movieLength = 120;

// One request to Kodi's AirPlay port on a connection of its own: the status and the body.
std::pair<int, std::string> askKodi(const std::string& request)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(test::KodiReceiver::airPlayPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string text;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char chunk[4096];
        for (;;) {
            auto head = text.find("\r\n\r\n");
            if (head != std::string::npos) {
                auto length = text.find("Content-Length: ");
                std::size_t want = length == std::string::npos ? 0 : std::stoul(text.substr(length + 16));
                if (text.size() >= head + 4 + want) {
                    text = text.substr(0, head + 4 + want);
                    break;
                }
            }
            ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    auto head = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.1 ", 0) != 0 || head == std::string::npos)
        return {0, text};
    return {std::atoi(text.c_str() + 9), text.substr(head + 4)};
}

class KodiPlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        kodi = test::KodiReceiver::shared(why);
        if (!kodi)
            GTEST_SKIP() << why;
        ASSERT_TRUE(kodi->ensureOpen(why)) << why;
        test::MovieSpec spec;
        spec.container = "mp4";
        spec.duration = movieLength;
        spec.video->keyframeInterval = 50;
        spec.audio = {{}};
        movie = test::MediaFixtures::movie(spec);
    }
    std::vector<std::string> args() const { return args(movie); }
    std::vector<std::string> args(const std::filesystem::path& file) const
    {
        return {file.string(), "--to", kodi->hostPort(), "--json"};
    }
    // A movie of its own, so no other test's resume position applies to it.
    static std::filesystem::path movieOf(double seconds)
    {
        test::MovieSpec spec;
        spec.container = "mp4";
        spec.duration = seconds;
        spec.video->keyframeInterval = 25;
        spec.audio = {{}};
        return test::MediaFixtures::movie(spec);
    }
    // Kodi's own answers, asked about four times a second.
    static bool kodiUntil(const std::function<bool()>& condition, double seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return condition();
    }

    test::KodiReceiver* kodi = nullptr;
    std::filesystem::path movie;
};

TEST_F(KodiPlayTest, PlaysSeeksPausesStallsAndResumesTheNextTime)
{
    double stoppedAt = 0;
    {
        test::PlayProcess play(args());
        ASSERT_TRUE(play.waitForState("playing", 90)) << play.errors() << kodi->logTail();
        std::optional<double> first;
        ASSERT_TRUE(kodiUntil([&] { return (first = kodi->time()).has_value(); }, 10));
        EXPECT_TRUE(kodiUntil([&] { auto now = kodi->time(); return now && *now > *first + 1; }, 10))
            << "Kodi's own position advances";

        play.send("seek 30");
        std::optional<double> landed;
        // Anything from 28 s on can only come from the seek, because playback has just begun near
        // the start.
        EXPECT_TRUE(kodiUntil([&] { landed = kodi->time(); return landed && *landed >= 28; }, 15));
        ASSERT_TRUE(landed);
        EXPECT_NEAR(*landed, 30, 2.5) << "within 2 s, and Kodi's answer takes a moment";

        play.send("pause");
        EXPECT_TRUE(kodiUntil([&] { return kodi->speed() == 0.0; }, 10)) << "Kodi pauses";
        EXPECT_TRUE(play.waitForState("paused", 10));
        play.send("play");
        EXPECT_TRUE(kodiUntil([&] { return kodi->speed() == 1.0; }, 10)) << "Kodi plays again";
        EXPECT_TRUE(play.waitForState("playing", 10));

        ASSERT_TRUE(kodi->stopPlayback());
        auto stalled = play.waitForState("stalled", 20);
        ASSERT_TRUE(stalled) << play.errors();
        // Where the command says it stood when Kodi was stopped, which the second run is measured
        // against.
        stoppedAt = (*stalled)["position"].get<double>();
        play.send("stop");
        EXPECT_EQ(play.wait(20), 0) << play.errors();
    }
    // Guards the comparison below: a stop near 0 would let a run that starts from the beginning
    // pass as resumed.
    ASSERT_GT(stoppedAt, 25);
    test::PlayProcess again(args());
    ASSERT_TRUE(again.waitForState("playing", 90)) << again.errors();
    std::optional<double> at;
    // Positions up to 1 s are passed over, so a reading taken before Kodi has reached its start
    // position is not compared.
    ASSERT_TRUE(kodiUntil([&] { return (at = kodi->time()).has_value() && *at > 1; }, 10));
    EXPECT_NEAR(*at, stoppedAt, 4) << "the second play starts where the first was stopped";

    // Killed outright: the command never hangs on it.
    kodi->kill();
    again.send("stop");
    EXPECT_TRUE(again.wait(10)) << "stop exits within 10 s";
}

// Once the movie is over Kodi has nothing loaded (Kodi 20.1 says {readyToPlay: false}; other
// receivers answer with an empty body): the command reads that as the end, exits 0, and never plays
// the movie again.
TEST_F(KodiPlayTest, AShortMovieEndsOnKodiAndTheCommandExitsZero)
{
    test::MovieSpec spec;
    spec.container = "mp4";
    spec.duration = 6;
    spec.audio = {{}};
    std::filesystem::path shortMovie = test::MediaFixtures::movie(spec);
    test::PlayProcess play({shortMovie.string(), "--to", kodi->hostPort(), "--json"});
    ASSERT_TRUE(play.waitForState("playing", 90)) << play.errors() << kodi->logTail();
    auto ended = play.waitForState("ended", 40);
    EXPECT_TRUE(ended) << play.errors();
    EXPECT_EQ(play.wait(20), 0) << play.errors();
    for (const auto& line : play.lines()) {
        if (line.value("state", "") == "playing") {
            EXPECT_LT(line.value("position", 0.0), 6.5);
        }
    }
    // Nothing started again after the end.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(kodi->hasActivePlayer()) << "the movie was played again";

    // What Kodi answers now is read as nothing loaded: an empty body or {readyToPlay: false}.
    auto [status, body] = askKodi("GET /playback-info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                  "X-Apple-Session-ID: 4E0B0C1A-7E0F-4D3B-9A55-0D6A2B1C9F01\r\n\r\n");
    auto info = airplay::PlaybackInfo::read(status, body);
    EXPECT_EQ(info.status, 200);
    EXPECT_TRUE(info.empty || info.readyToPlay == false) << body;
}

TEST_F(KodiPlayTest, AStopAfterASeekKeepsThePositionAndTheNextPlayResumesThere)
{
    // A short movie: half of it left is not its end.
    const std::filesystem::path shortMovie = movieOf(90);
    double stoppedAt = 0;
    {
        test::PlayProcess play(args(shortMovie));
        ASSERT_TRUE(play.waitForState("playing", 90)) << play.errors() << kodi->logTail();
        play.send("seek 40");
        std::optional<double> now;
        ASSERT_TRUE(kodiUntil([&] { now = kodi->time(); return now && *now >= 39; }, 15)) << play.errors();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ASSERT_TRUE((now = kodi->time()));
        stoppedAt = *now;
        play.send("stop");
        EXPECT_EQ(play.wait(20), 0) << play.errors();
    }
    ASSERT_GT(stoppedAt, 41);
    test::PlayProcess again(args(shortMovie));
    ASSERT_TRUE(again.waitForState("playing", 90)) << again.errors();
    std::optional<double> at;
    ASSERT_TRUE(kodiUntil([&] { return (at = kodi->time()).has_value() && *at > 1; }, 10));
    EXPECT_NEAR(*at, stoppedAt, 2) << "the second play starts where the first was stopped";
    again.send("stop");
    EXPECT_EQ(again.wait(20), 0) << again.errors();
}

TEST_F(KodiPlayTest, CtrlCDuringTheHandoverStopsKodi)
{
    test::PlayProcess play(args(movieOf(60)));
    ASSERT_TRUE(play.waitForState("handover", 90)) << play.errors() << kodi->logTail();
    // Two seconds in: Kodi has been told to play and is starting.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    play.signal(SIGINT);
    auto interrupted = std::chrono::steady_clock::now();
    EXPECT_TRUE(kodiUntil([&] { return !kodi->hasActivePlayer(); }, 3)) << "Kodi stops within 3 s";
    EXPECT_EQ(play.wait(10), 130) << play.errors();
    EXPECT_EQ(play.errors().find("did not confirm"), std::string::npos) << play.errors();
    // Long enough for a movie Kodi was still loading to have started.
    std::this_thread::sleep_until(interrupted + std::chrono::seconds(6));
    EXPECT_FALSE(kodi->hasActivePlayer()) << "nothing plays on after the command ended";
}

}  // namespace
}  // namespace telvane
