// `telvane play` against the receiver double on loopback: playing, seek, pause, stop and the
// resume of the next play; a receiver that refuses; SIGTERM.
#include "common/MediaFixtures.h"
#include "common/PairingDouble.h"
#include "common/PlayProcess.h"
#include "common/ReceiverDouble.h"
#include "common/TestSupport.h"
#include "prepare/Tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>

namespace telvane {
namespace {

// Runs the play command as a child process against a receiver double and checks both ends: the
// state lines, messages and exit code of the process, and what the double recorded. A double is
// built first, because its host and port go into the arguments of the process. The fixture makes
// the movie anew for each test, so that a remembered position cannot leak from one test into
// another. Where two processes share a double, its records span both runs.
constexpr double movieLength = 130;

class PlayCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from here and keeps the test body from running, so no test sees an
        // empty movie path.
        if (!test::MediaFixtures::available())
            GTEST_SKIP() << "needs ffmpeg";
        test::MovieSpec spec;
        spec.container = "mp4";
        spec.duration = movieLength;
        spec.video->keyframeInterval = 50;
        spec.audio = {{}};
        // A copy of its own: the next play resumes where this test left the movie.
        movie = dir / "Film.mp4";
        std::filesystem::copy_file(test::MediaFixtures::movie(spec), movie);
    }
    std::vector<std::string> args(const test::ReceiverDouble& tv) const
    {
        return {movie.string(), "--to", tv.hostPort(), "--json"};
    }
    static std::function<bool(const nlohmann::json&)> near(double position, double within)
    {
        // A line without a position counts as -1, which near(41, 2) rejects because the distance
        // is 42. The two numbers are captured by value since the matcher outlives this call.
        return [=](const nlohmann::json& line) { return std::abs(line.value("position", -1.0) - position) <= within; };
    }

    // Whether the process `pid` has loaded a library whose name contains `name`.
    static bool hasLoaded(pid_t pid, const std::string& name)
    {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find(name) != std::string::npos)
                return true;
        return false;
    }

    test::TempDir dir;
    std::filesystem::path movie;
};

TEST_F(PlayCommand, PlaysSeeksPausesStopsAndTheNextPlayResumes)
{
    test::ReceiverDouble tv({.duration = movieLength});
    {
        test::PlayProcess play(args(tv));
        auto playing = play.waitForState("playing", 60);
        ASSERT_TRUE(playing) << play.errors();
        EXPECT_EQ((*playing)["device"], tv.hostPort());
        EXPECT_NEAR((*playing)["duration"].get<double>(), movieLength, 1);
        EXPECT_TRUE(tv.playing());
        for (const char* key : {"state", "position", "duration", "device"})
            EXPECT_TRUE(playing->contains(key)) << key;
        // Routed before opening: straight from preparing to the handover, never paused here
        // first, and the TV is not paused and played again once it plays.
        for (const auto& line : play.lines())
            EXPECT_NE(line.value("state", ""), "local") << line.dump();
        EXPECT_EQ(tv.observed().plays, 1);
        auto rates = tv.observed().rates;
        EXPECT_EQ(std::count(rates.begin(), rates.end(), 0.0), 0) << "no pause on the TV";
        // At least once a second while nothing changes.
        ASSERT_TRUE(play.next(3));
        ASSERT_TRUE(play.next(3));

        play.send("seek 40");
        EXPECT_TRUE(play.waitForState("playing", 20, near(41, 2))) << play.errors();
        EXPECT_TRUE(tv.waitFor([](const test::ReceiverDouble& double_) { return std::abs(double_.position() - 41) < 3; }));
        play.send("pause");
        ASSERT_TRUE(play.waitForState("paused", 20));
        EXPECT_TRUE(tv.waitFor([](const test::ReceiverDouble& double_) { return !double_.playing(); }));
        EXPECT_FALSE(tv.observed().rates.empty());
        EXPECT_EQ(tv.observed().rates.back(), 0);
        // The movie plays, seeks and pauses on the TV without a player on this computer.
        EXPECT_FALSE(hasLoaded(play.pid(), "libmpv.so")) << "a local player was built for a movie on the TV";
        play.send("bogus");
        play.send("stop");
        EXPECT_EQ(play.wait(30), 0) << play.errors();
        EXPECT_NE(play.errors().find("unknown command \"bogus\""), std::string::npos) << play.errors();
        EXPECT_GE(tv.observed().stops, 1);
    }
    double left = tv.observed().startFraction;
    test::PlayProcess again(args(tv));
    ASSERT_TRUE(again.waitForState("playing", 60)) << again.errors();
    EXPECT_NE(tv.observed().startFraction, left);
    EXPECT_NEAR(tv.observed().startFraction * movieLength, 41, 3) << "the next play resumes at the remembered position";
    again.signal(SIGTERM);
    EXPECT_EQ(again.wait(30), 143) << again.errors();
    EXPECT_GE(tv.observed().stops, 2) << "SIGTERM stops the receiver too";
    EXPECT_FALSE(tv.playing());
}

TEST_F(PlayCommand, AfterPairingItPlaysOverTheStoredPairingWithoutANewPin)
{
    // An AirPlay 2 receiver that answers /server-info only with a session id, as some do.
    test::PairingDouble tv({.pin = "0427", .duration = movieLength,
        .serverInfoFeatures = 1 | std::uint64_t{1} << 48, .serverInfoNeedsSessionId = true});
    std::string device = "127.0.0.1:" + std::to_string(tv.port());
    // No secret service: both commands keep and read the pairing in the file.
    std::string noBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string();
    auto paired = Tools::run("/usr/bin/env",
        {noBus, TELVANE_BINARY, "pair", device, "--pin-file", dir.write("pin", "0427\n").string()});
    ASSERT_EQ(paired.status, 0) << paired.stderr;
    ASSERT_EQ(tv.seen().pinStarts, 1);

    // A wrong PIN in the file: a new pair-setup could not get through.
    test::PlayProcess play(
        {movie.string(), "--to", device, "--json", "--pin-file", dir.write("wrong", "1111\n").string()}, {noBus});
    ASSERT_TRUE(play.waitForState("playing", 60)) << play.errors();
    EXPECT_EQ(tv.seen().pinStarts, 1) << "no new pair-setup, so the TV shows no new PIN";
    EXPECT_GE(tv.seen().verifies, 1) << "the stored pairing is verified";
    EXPECT_EQ(tv.seen().pairings, 1);
    play.send("stop");
    EXPECT_EQ(play.wait(30), 0) << play.errors();
}

TEST_F(PlayCommand, APasswordFileAnswersServerInfoTooAndAWrongOneIsSaidToBeRefused)
{
    struct Case {
        bool onServerInfo;
        const char* password;
        bool plays;
    };
    for (const auto& c : {Case{true, "s3cret", true}, Case{true, "wrong", false}, Case{false, "wrong", false}}) {
        SCOPED_TRACE(std::string(c.password) + (c.onServerInfo ? " asked on /server-info" : ""));
        test::ReceiverDouble tv({.duration = movieLength, .password = "s3cret", .passwordOnServerInfo = c.onServerInfo});
        auto file = dir.write("password", std::string(c.password) + "\n");
        test::PlayProcess play({movie.string(), "--to", tv.hostPort(), "--json", "--password-file", file.string()});
        if (c.plays) {
            ASSERT_TRUE(play.waitForState("playing", 60)) << play.errors();
            play.send("stop");
            EXPECT_EQ(play.wait(30), 0) << play.errors();
            continue;
        }
        EXPECT_EQ(play.wait(60), 1);
        EXPECT_NE(play.errors().find("refused the AirPlay password"), std::string::npos) << play.errors();
        EXPECT_EQ(play.errors().find("needs its AirPlay password"), std::string::npos) << play.errors();
    }
}

TEST_F(PlayCommand, RefusingReceiverOrNoneGivesOneWithTheReason)
{
    test::ReceiverDouble tv({.duration = movieLength, .playStatus = 453});
    test::PlayProcess refused(args(tv));
    EXPECT_EQ(refused.wait(60), 1);
    EXPECT_NE(refused.errors().find("refused the movie"), std::string::npos) << refused.errors();

    test::PlayProcess nobody({movie.string(), "--to", "127.0.0.1:1", "--json"});
    EXPECT_EQ(nobody.wait(30), 1);
    EXPECT_NE(nobody.errors().find("no AirPlay receiver answers at 127.0.0.1:1"), std::string::npos) << nobody.errors();

    // A strict receiver closes the connection after its 400; one that never answers /play.
    for (auto knobs : {test::ReceiverDouble::Knobs{.playStatus = 400, .closeAfterRefusal = true},
             test::ReceiverDouble::Knobs{.silentPlay = true}}) {
        SCOPED_TRACE(knobs.silentPlay ? "never answers" : "400 and closed");
        test::ReceiverDouble strict(knobs);
        auto began = std::chrono::steady_clock::now();
        test::PlayProcess play(args(strict));
        EXPECT_EQ(play.wait(60), 1) << play.errors();
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_LT(took, 45) << "within the start limit of 30 s, once the movie is prepared";
        std::string reason =
            knobs.silentPlay ? "did not answer the request to play the movie" : "refused the movie (error 400)";
        EXPECT_NE(play.errors().find(reason), std::string::npos) << play.errors();
        EXPECT_LE(strict.observed().plays, 2) << "no re-attach after the refusal";
    }

    test::PlayProcess broken({(dir / "missing.mp4").string(), "--to", tv.hostPort()});
    EXPECT_EQ(broken.wait(30), 1);
    test::PlayProcess unnamed({movie.string()});
    EXPECT_EQ(unnamed.wait(30), 2) << "--to is needed";
}

TEST_F(PlayCommand, EndsByItselfWhenTheMovieIsOver)
{
    test::MovieSpec spec;
    spec.container = "mp4";
    spec.duration = 4;
    spec.audio = {{}};
    std::filesystem::path shortMovie = test::MediaFixtures::movie(spec);
    // A receiver with nothing loaded after the end answers {readyToPlay: false}, or nothing at all.
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty answers" : "readyToPlay false");
        test::ReceiverDouble tv({.duration = 4, .emptyWhenUnloaded = empty});
        test::PlayProcess play({shortMovie.string(), "--to", tv.hostPort()});  // not a terminal: JSON all the same
        ASSERT_TRUE(play.waitForState("playing", 60)) << play.errors();
        EXPECT_TRUE(play.waitForState("ended", 30)) << play.errors();
        EXPECT_EQ(play.wait(20), 0) << play.errors();
        EXPECT_EQ(tv.observed().plays, 1) << "never played again";
    }
}

}  // namespace
}  // namespace telvane
