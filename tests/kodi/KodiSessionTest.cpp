// The AirPlay 1 video session against Kodi 20.1, a receiver nobody here wrote, and discovery
// of Kodi through a private avahi-daemon. All in one process, so Kodi starts once.
#include "common/KodiReceiver.h"
#include "common/MediaFixtures.h"
#include "common/TestSupport.h"
#include "airplay/playback/VideoSession.h"
#include "prepare/Tools.h"

#include <gtest/gtest.h>

#include <thread>

using namespace telvane;
using namespace telvane::airplay;
using Reason = ExternalPlayback::End::Reason;

namespace {

// Drives a real VideoSession against the shared Kodi and compares two views of it: what the
// session reports, and what Kodi answers when asked directly. Each playing test calls start(),
// which creates the session and stores its end in `ended`; until() then waits on the session's
// side and kodiUntil() on Kodi's. Both run the main-thread scheduler, and both give up after a
// time limit. The discovery test uses no session and runs the telvane binary instead.
class KodiSessionTest : public test::MainThreadTest {
protected:
    void SetUp() override
    {
        std::string why;
        kodi = test::KodiReceiver::shared(why);
        if (!kodi)
            GTEST_SKIP() << why;
        ASSERT_TRUE(kodi->ensureOpen(why)) << why;
    }
    // Drops the test's hold on the session before waiting for its workers. In the destructor body
    // the other members, such as `ended`, still exist while the workers finish. The 30 s limit
    // turns a stuck worker into a failure instead of a hang.
    ~KodiSessionTest() override
    {
        session.reset();
        EXPECT_TRUE(VideoSession::waitForWorkers(30));
    }

    static std::filesystem::path movie(double duration = 60)
    {
        test::MovieSpec spec;
        spec.container = "mp4";
        spec.duration = duration;
        spec.audio = {{}};
        return test::MediaFixtures::movie(spec);
    }
    void start(double position = 0, VideoSession::Options options = {}, double duration = 60)
    {
        // Set here for every test, over whatever the caller's options held.
        options.timing.serveAfterEnd = 2;
        session = VideoSession::start({"Kodi", "kodi", {"127.0.0.1", test::KodiReceiver::airPlayPort}}, movie(duration),
            position, std::move(options));
        subscription = session->observeEnd([this](const ExternalPlayback::End& end) { ended = end; });
    }
    bool until(const std::function<bool()>& condition, double seconds)
    {
        return scheduler.runUntil(condition, seconds);
    }
    // Kodi's own answers, asked about once a quarter second.
    bool kodiUntil(const std::function<bool()>& condition, double seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            // The session's main-thread work has to go on between the questions to Kodi, since
            // this loop sleeps on the same thread.
            scheduler.runUntilIdle();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        // One last look, so that a condition that came true during the final sleep still counts.
        return condition();
    }

    test::KodiReceiver* kodi = nullptr;
    std::shared_ptr<VideoSession> session;
    Subscription subscription;
    std::optional<ExternalPlayback::End> ended;
};

}  // namespace

TEST_F(KodiSessionTest, PlaysSeeksPausesAndKodiStops)
{
    start();
    ASSERT_TRUE(until([&] { return session->state() == ExternalPlayback::State::playing; }, 60)) << kodi->logTail();
    std::optional<double> first;
    ASSERT_TRUE(kodiUntil([&] { return (first = kodi->time()).has_value(); }, 10));
    // Measured from the first answer: if that was 3.2, the wait ends once Kodi reports more than
    // 4.2.
    ASSERT_TRUE(kodiUntil([&] { auto now = kodi->time(); return now && *now > *first + 1; }, 10))
        << "Kodi's own position advances";

    // Empty until the seek's callback runs; after that the value says whether the seek finished.
    std::optional<bool> landed;
    session->seek(30, [&](bool finished) { landed = finished; });
    ASSERT_TRUE(until([&] { return landed.has_value(); }, 20));
    EXPECT_TRUE(*landed);
    std::optional<double> afterSeek;
    // The lambda keeps Kodi's latest answer for the checks below. Waiting for 28 or more passes
    // over answers from before the seek, when Kodi was still near the start.
    EXPECT_TRUE(kodiUntil([&] { afterSeek = kodi->time(); return afterSeek && *afterSeek >= 28; }, 10));
    ASSERT_TRUE(afterSeek);
    EXPECT_NEAR(*afterSeek, 30, 2.5) << "the seek lands within 2 s (plus Kodi's answer time)";

    session->pause();
    EXPECT_TRUE(kodiUntil([&] { return kodi->speed() == 0.0; }, 10)) << "Kodi pauses";
    session->play();
    EXPECT_TRUE(kodiUntil([&] { return kodi->speed() == 1.0; }, 10)) << "Kodi plays again";
    EXPECT_TRUE(until([&] { return session->state() == ExternalPlayback::State::playing; }, 10));

    // The stop goes to Kodi and not through the session, so the session has to notice it and name
    // the receiver as the cause.
    ASSERT_TRUE(kodi->stopPlayback());
    ASSERT_TRUE(until([&] { return ended.has_value(); }, 20));
    EXPECT_EQ(ended->reason, Reason::stoppedByReceiver) << ended->message;
    // The end carries the position reached after the seek to 30, not the start of the movie.
    EXPECT_GT(ended->position, 25);
}

TEST_F(KodiSessionTest, StartsAtAPositionAndStopsFromOurSide)
{
    start(20);
    ASSERT_TRUE(until([&] { return session->state() == ExternalPlayback::State::playing; }, 60));
    std::optional<double> at;
    // An answer of 0 is passed over, so the check below gets a position from actual playback; it
    // accepts 17 to 23.
    ASSERT_TRUE(kodiUntil([&] { return (at = kodi->time()).has_value() && *at > 0; }, 10));
    EXPECT_NEAR(*at, 20, 3) << "Start-Position is the fraction 20/60";
    // AirPlay 1 has no way to name a track: Kodi plays the ones it picks itself.
    EXPECT_FALSE(session->takesTrackChoices());
    session->stop();
    ASSERT_TRUE(until([&] { return ended.has_value(); }, 20));
    EXPECT_EQ(ended->reason, Reason::stopped);
    EXPECT_TRUE(kodiUntil([&] { return !kodi->hasActivePlayer(); }, 10)) << "Kodi stopped playing";
}

TEST_F(KodiSessionTest, DevicesListsKodiAsAVideoReceiver)
{
    if (kodi->systemBus().empty())
        GTEST_SKIP() << "no avahi-daemon and dbus-daemon for a private mDNS (scripts/packages-run.txt, packages-test.txt)";
    // Stays null until a listed device has Kodi's port, which also ends the rounds early.
    nlohmann::json found;
    // Kodi publishes shortly after it starts; a few rounds of browsing.
    for (int round = 0; round < 5 && found.is_null(); ++round) {
        // Going through env sets the bus address for the child process alone.
        auto output = Tools::run("/usr/bin/env",
            {"DBUS_SYSTEM_BUS_ADDRESS=" + kodi->systemBus(), TELVANE_BINARY, "devices", "--json", "--wait", "3"});
        ASSERT_EQ(output.status, 0) << output.stderr;
        // With exceptions turned off, broken JSON gives a discarded value, which the array check
        // then reports along with the output.
        auto list = nlohmann::json::parse(output.stdout, nullptr, false);
        ASSERT_TRUE(list.is_array()) << output.stdout;
        for (const auto& device : list)
            if (device.value("port", 0) == test::KodiReceiver::airPlayPort)
                found = device;
    }
    ASSERT_FALSE(found.is_null()) << "Kodi was not discovered";
    EXPECT_EQ(found["video"], true);
    EXPECT_EQ(found["pairing"], "none");
    EXPECT_EQ(found["model"], "Xbmc,1");
    EXPECT_FALSE(found["id"].get<std::string>().empty());
    for (const char* key : {"name", "id", "host", "port", "model", "video", "password", "pairing"})
        EXPECT_TRUE(found.contains(key)) << key;
}

TEST_F(KodiSessionTest, PlayingToTheEndIsFinished)
{
    // A 6 s movie, so its natural end comes well within the 30 s wait below.
    start(0, {}, 6);
    ASSERT_TRUE(until([&] { return session->state() == ExternalPlayback::State::playing; }, 60));
    ASSERT_TRUE(until([&] { return ended.has_value(); }, 30));
    EXPECT_EQ(ended->reason, Reason::finished) << ended->message << " at " << ended->position;
}

TEST_F(KodiSessionTest, DigestPassword)
{
    std::string why;
    ASSERT_TRUE(kodi->restart(why, "s3cret")) << why;
    struct Prompt : PasswordPrompt {
        int asked = 0;
        void ask(const Request&, std::function<void(std::optional<std::string>)> answer) override
        {
            // Only the first question gets the password. If it were refused, a second question
            // would get no answer, and the count checked below would no longer be 1.
            answer(++asked == 1 ? std::optional<std::string>("s3cret") : std::nullopt);
        }
    };
    auto prompt = std::make_shared<Prompt>();
    VideoSession::Options options;
    options.prompt = prompt;
    start(0, options);
    ASSERT_TRUE(until([&] { return session->state() == ExternalPlayback::State::playing; }, 60)) << kodi->logTail();
    EXPECT_EQ(prompt->asked, 1);
    session->pause();
    EXPECT_TRUE(kodiUntil([&] { return kodi->speed() == 0.0; }, 10)) << "commands after the 401 need no new answer";
    session->stop();
    ASSERT_TRUE(until([&] { return ended.has_value(); }, 20));
    EXPECT_EQ(ended->reason, Reason::stopped);
}

// Last, since Kodi is gone afterwards (a later test would start it again).
TEST_F(KodiSessionTest, KillingKodiNeverHangs)
{
    start();
    ASSERT_TRUE(until([&] { return session->state() == ExternalPlayback::State::playing; }, 60));
    kodi->kill();
    // Kodi is already dead here, so the stop cannot count on an answer from it.
    session->stop();
    EXPECT_TRUE(until([&] { return ended.has_value(); }, 10)) << "stop returns within 10 s";
    if (ended) {
        // Both reasons are right: the session may notice the lost connection before it handles the
        // stop, or the other way round.
        EXPECT_TRUE(ended->reason == Reason::connectionLost || ended->reason == Reason::stopped);
    }
}
