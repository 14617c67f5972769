// The AirPlay 2 URL session end to end against the stage-2 receiver double on loopback: verify,
// SETUP with the event channel and the timing check, /play and its retries, the property puts
// and the rate, polling into playing, pause, seek, the natural end and the stop by closing.
#include "airplay/playback/AirPlay2Session.h"
#include "airplay/pairing/HapPairing.h"
#include "airplay/pairing/LegacyPairing.h"
#include "airplay/wire/Plist.h"
#include "common/PairingDouble.h"

#include "common/TestSupport.h"
#include "common/VirtualClock.h"
#include "support/Threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvane::pairing {
namespace {

using test::PairingDouble;

// Drives a session from the test's main thread. The session does its network work on a worker and
// reports through the scheduler, so state changes and ends become visible while until() runs it.
// What the receiver saw is awaited on the double instead, which does not need the scheduler.
class AirPlay2SessionTest : public test::MainThreadTest {
protected:
    // Short intervals keep the test quick; the order of the steps is what is checked.
    AirPlay2Session::Options fast{.pollInterval = 0.05, .feedbackInterval = 0.1, .playRetryDelay = 0.05};

    // Pairs on a connection of its own before the session starts, so the double's list of requests
    // begins with these and not with the session's.
    Credentials pairWith(PairingDouble& tv)
    {
        auto c = Connection::open("127.0.0.1", tv.port(), 5);
        Hap::pinStart(*c);
        return Hap::setup(*c, "0427", endpoint(tv));
    }
    Endpoint endpoint(const PairingDouble& tv) { return {"127.0.0.1", tv.port(), PairingDouble::deviceId, "Double"}; }

    // Starts a session with the current value of fast, so a test that changes the options must do
    // so before calling this. The caller holds the session; dropping that pointer is how a test
    // destroys it.
    std::shared_ptr<AirPlay2Session> start(PairingDouble& tv, const Credentials& credentials, double at = 0)
    {
        auto session = AirPlay2Session::start(endpoint(tv), credentials, "http://127.0.0.1:9/token/media.mp4", at, fast);
        // Assigning here also replaces the subscription of an earlier session, which matters in
        // the tests that loop. They clear ends at the start of each round as well.
        endSubscription = session->observeEnd([this](const ExternalPlayback::End& end) { ends.push_back(end); });
        return session;
    }
    // Gives up after 20 seconds and returns false, so a session that hangs fails the test instead
    // of blocking it.
    bool until(const std::function<bool()>& done) { return scheduler.runUntil(done, 20); }

    std::vector<ExternalPlayback::End> ends;
    Subscription endSubscription;
};

TEST_F(AirPlay2SessionTest, PlaysPausesSeeksAndStopsByClosing)
{
    PairingDouble tv({.duration = 600});
    Credentials credentials = pairWith(tv);
    // Created after pairing, so the lines checked at the end come from the session alone.
    test::LogCapture log;
    auto session = start(tv, credentials, 12.5);
    ASSERT_TRUE(until([&] { return session->state() == ExternalPlayback::State::playing; }));
    EXPECT_DOUBLE_EQ(session->duration(), 600);
    // Not an exact comparison: the movie is already running, so the position may have moved on
    // from its start.
    EXPECT_GE(session->currentTime(), 12.5);

    // A copy taken at one moment. The double goes on recording while the session polls, and the
    // searches below need a list that does not change under their iterators.
    auto seen = tv.seen();
    EXPECT_TRUE(seen.encryptedSetup);
    for (const char* key : {"sessionUUID", "timingPort", "timingProtocol", "deviceID", "macAddress",
             "isMultiSelectAirPlay", "groupContainsGroupLeader", "osName", "sourceVersion"})
        EXPECT_NE(std::find(seen.setupKeys.begin(), seen.setupKeys.end(), key), seen.setupKeys.end()) << key;
    EXPECT_TRUE(seen.recorded);
    // The plist type counts and not just the value: a rate or a position that happens to be a
    // whole number must still go out as a real.
    EXPECT_EQ(seen.playKeyTypes["Start-Position-Seconds"], "real");
    EXPECT_EQ(seen.playKeyTypes["rate"], "real");
    EXPECT_EQ(seen.playKeyTypes["Content-Location"], "string");
    EXPECT_EQ(seen.playKeyTypes["mediaType"], "string");
    EXPECT_DOUBLE_EQ(seen.startSeconds, 12.5);
    EXPECT_EQ(seen.properties, (std::vector<std::string>{"isInterestedInDateRange", "actionAtItemEnd",
                                   "forwardEndTime", "reverseEndTime"}));
    // The requests went in this order: SETUP, the keep-alive, RECORD, /play, the puts around /rate.
    std::vector<std::string> wanted{"SETUP", "POST /feedback", "RECORD", "POST /play", "PUT /setProperty",
        "PUT /setProperty", "POST /rate", "PUT /setProperty"};
    auto at = seen.requests.begin();
    for (const auto& request : wanted) {
        // Each search begins where the last one stopped, so other requests may lie in between, but
        // one that was sent only earlier is not found. Matching the beginning of the text allows
        // for anything after the path.
        at = std::find_if(at, seen.requests.end(), [&](const std::string& r) { return r.rfind(request, 0) == 0; });
        ASSERT_NE(at, seen.requests.end()) << request;
    }
    // The event channel and the timing check run beside the control requests and may finish after
    // playback has begun, so they are waited for before their replies are judged.
    ASSERT_TRUE(tv.waitFor([](const PairingDouble::Seen& s) { return s.eventAnswered && s.timingAnswered; }));
    EXPECT_TRUE(tv.seen().eventReplyGood);
    EXPECT_TRUE(tv.seen().timingReplyGood);
    // At one every 0.1 seconds, three keep-alives show that they go on during playback and were
    // not just part of the setup.
    ASSERT_TRUE(tv.waitFor([](const PairingDouble::Seen& s) { return s.feedbacks >= 3; }));

    session->pause();
    ASSERT_TRUE(until([&] { return session->state() == ExternalPlayback::State::paused; }));
    // Optional, to tell a callback that has not come yet from one that came with false.
    std::optional<bool> seekDone;
    session->seek(30, [&](bool finished) { seekDone = finished; });
    ASSERT_TRUE(until([&] { return seekDone.has_value(); }));
    EXPECT_TRUE(*seekDone);
    // The position is sent as text with six decimals, so 30 becomes "30.000000".
    EXPECT_EQ(tv.seen().lastScrub, "30.000000");
    EXPECT_NEAR(session->currentTime(), 30, 0.5);
    session->play();
    ASSERT_TRUE(until([&] { return session->state() == ExternalPlayback::State::playing; }));

    session->stop();
    ASSERT_TRUE(until([&] { return !ends.empty(); }));
    EXPECT_EQ(ends.front().reason, ExternalPlayback::End::Reason::stopped);
    // No stop request is looked for: closing the connection is what ends playback on the receiver,
    // and the double notes it.
    EXPECT_TRUE(tv.waitFor([](const PairingDouble::Seen& s) { return s.stoppedByClose; }));
    EXPECT_EQ(session->state(), ExternalPlayback::State::ended);

    // The log shows each step with its status and keys, and no key material.
    logger().flush();
    EXPECT_TRUE(log.contains("notice: airplay2: SETUP -> 200 keys eventPort,timingPort"));
    EXPECT_TRUE(log.contains("notice: airplay2: POST /play attempt 1 -> 200"));
    EXPECT_TRUE(log.contains("notice: airplay2: GET /playback-info -> 200 keys duration,position,rate,readyToPlay"));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find(toHex(credentials.seed)), std::string::npos);
}

TEST_F(AirPlay2SessionTest, TrackChoicesArePutAsTheWholeMediaSelection)
{
    PairingDouble tv({.duration = 600});
    auto session = start(tv, pairWith(tv));
    ASSERT_TRUE(until([&] { return session->state() == ExternalPlayback::State::playing; }));
    EXPECT_TRUE(session->takesTrackChoices());
    using Track = ExternalPlayback::Track;

    // What the TV was last told: (group type, track ID, language) for each entry.
    auto selection = [&](std::size_t puts) {
        std::vector<std::tuple<std::string, std::int64_t, std::string>> entries;
        // Waits for the given number of puts, because selectTrack returns before the receiver has
        // the request. On a timeout the empty list goes back and the comparison in the caller
        // fails.
        if (!tv.waitFor([&](const PairingDouble::Seen& s) {
                return std::count(s.properties.begin(), s.properties.end(), "selectedMediaArray") >= static_cast<long>(puts);
            }))
            return entries;
        auto body = airplay::Plist::parse(tv.seen().propertyBodies["selectedMediaArray"]);
        const airplay::Plist* value = body ? body->find("value") : nullptr;
        // EXPECT_NE records the failure but goes on, so the null check after it is still needed
        // before the items are read.
        EXPECT_NE(value, nullptr);
        if (!value)
            return entries;
        // A missing ID reads as -1 and a missing language as empty text, so "no choice" cannot be
        // mistaken for a track with ID 0.
        for (const auto& entry : value->items)
            entries.emplace_back(entry.text("MediaSelectionGroupMediaType").value_or(""),
                entry.integer("MediaSelectionOptionsPersistentID").value_or(-1),
                entry.text("MediaSelectionOptionsExtendedLanguageTag").value_or(""));
        return entries;
    };
    using Entries = std::vector<std::tuple<std::string, std::int64_t, std::string>>;
    // Only a subtitle is chosen, yet the put also carries an audio entry without an ID, because
    // the property always describes the whole selection.
    session->selectTrack({Track::Kind::subtitle, 4, "nld", "Dutch"});
    EXPECT_EQ(selection(1), (Entries{{"soun", -1, ""}, {"sbtl", 4, "nld"}})) << "the TV keeps its own audio";
    session->selectTrack({Track::Kind::audio, 3, "deu", "German"});
    EXPECT_EQ(selection(2), (Entries{{"soun", 3, "deu"}, {"sbtl", 4, "nld"}}));
    // A subtitle track without an ID means off. The audio chosen one step earlier must stay in the
    // list, so the session has to remember both kinds between puts.
    session->selectTrack({Track::Kind::subtitle, std::nullopt, std::nullopt, ""});
    EXPECT_EQ(selection(3), (Entries{{"soun", 3, "deu"}, {"sbtl", -1, ""}})) << "subtitles off";
    EXPECT_EQ(session->state(), ExternalPlayback::State::playing);
    EXPECT_TRUE(session->reportedTracks().empty()) << "this TV does not say what it plays";
    session->stop();
    ASSERT_TRUE(until([&] { return !ends.empty(); }));
}

TEST_F(AirPlay2SessionTest, ASelectionTheTvReportsIsReadBack)
{
    PairingDouble tv({.duration = 600, .reportsSelection = true});
    auto session = start(tv, pairWith(tv));
    ASSERT_TRUE(until([&] { return session->state() == ExternalPlayback::State::playing; }));
    using Track = ExternalPlayback::Track;
    session->selectTrack({Track::Kind::subtitle, 4, "nld", "Dutch"});
    // The report comes back with a later poll and not with the put itself, so it has to be waited
    // for.
    ASSERT_TRUE(until([&] { return !session->reportedTracks().empty(); }));
    // The TV's answer fills this list. Audio, which nobody chose, comes back without an ID or
    // language.
    EXPECT_EQ(session->reportedTracks(), (std::vector<Track>{{Track::Kind::audio, std::nullopt, std::nullopt, ""},
                                             {Track::Kind::subtitle, 4, "nld", "Dutch"}}));
    session->stop();
    ASSERT_TRUE(until([&] { return !ends.empty(); }));
}

TEST_F(AirPlay2SessionTest, PlayRetriesTwiceOnA500ThenGivesUp)
{
    // With two failures the third attempt succeeds; with three the third fails too and the session
    // ends. Both rounds therefore count three attempts, and only the outcome differs.
    for (int failures : {2, 3}) {
        SCOPED_TRACE(failures);
        ends.clear();
        PairingDouble tv({.play500 = failures});
        auto session = start(tv, pairWith(tv));
        // Waits for either outcome, so that the wrong one shows up at once in the checks below and
        // not as a timeout.
        ASSERT_TRUE(until([&] { return session->state() == ExternalPlayback::State::playing || !ends.empty(); }));
        if (failures < 3) {
            EXPECT_TRUE(ends.empty());
            EXPECT_EQ(tv.seen().playAttempts, 3);
        } else {
            ASSERT_EQ(ends.size(), 1u);
            EXPECT_EQ(ends[0].reason, ExternalPlayback::End::Reason::error);
            EXPECT_EQ(ends[0].message, "Double could not start the movie (error 500).");
            EXPECT_EQ(tv.seen().playAttempts, 3);
        }
    }
}

TEST_F(AirPlay2SessionTest, AForgottenPairingEndsWithAnOfferToPairAgain)
{
    PairingDouble tv({});
    Credentials credentials = pairWith(tv);
    tv.forgetPairings();
    // The session starts normally and learns about the lost pairing only from its own verify, so
    // the failure arrives as an end and not as an exception from start.
    auto session = start(tv, credentials);
    ASSERT_TRUE(until([&] { return !ends.empty(); }));
    EXPECT_EQ(ends[0].reason, ExternalPlayback::End::Reason::error);
    // Set apart from the message, so that the caller can offer to pair again without reading the
    // text.
    EXPECT_TRUE(session->needsPairing());
    EXPECT_EQ(ends[0].message, "The Apple TV no longer knows this computer. Pair again to play on it.");
    EXPECT_EQ(tv.seen().requests.back(), "POST /pair-verify");  // nothing was sent after the failed verify
}

TEST_F(AirPlay2SessionTest, ALegacyPairingRunsTheSameSessionUnencrypted)
{
    PairingDouble tv({.duration = 600});
    auto c = Connection::open("127.0.0.1", tv.port(), 5);
    Hap::pinStart(*c);
    Credentials legacy = Legacy::setup(*c, "0427", endpoint(tv));
    // The same call as for HAP: the method stored in the credentials decides which verify runs and
    // whether the connection is encrypted afterwards.
    auto session = start(tv, legacy);
    ASSERT_TRUE(until([&] { return session->state() == ExternalPlayback::State::playing; }));
    EXPECT_FALSE(tv.seen().encryptedSetup);
    // Playing does not imply that the event channel was answered, so that is awaited separately;
    // it has to work without encryption as well.
    ASSERT_TRUE(tv.waitFor([](const PairingDouble::Seen& s) { return s.eventAnswered; }));
    EXPECT_TRUE(tv.seen().eventReplyGood);
}

TEST_F(AirPlay2SessionTest, TheMovieEndingOnTheTvIsANaturalEnd)
{
    // Receivers show the end in two ways, by saying that nothing is ready to play or by answering
    // with nothing. After playback has begun, both must count as finished and not as an error.
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "then empty answers" : "then readyToPlay false");
        ends.clear();
        // 0.6 seconds at a poll every 0.05 leaves room for about twelve polls, enough to see the
        // movie play before it ends.
        PairingDouble tv({.duration = 0.6, .emptyWhenUnloaded = empty});
        auto session = start(tv, pairWith(tv));
        ASSERT_TRUE(until([&] { return !ends.empty(); }));
        EXPECT_EQ(ends[0].reason, ExternalPlayback::End::Reason::finished) << ends[0].message;
        EXPECT_TRUE(tv.seen().playbackInfoPolls > 0);
        EXPECT_EQ(tv.seen().playAttempts, 1) << "never played again";
    }
}

TEST_F(AirPlay2SessionTest, ARefusedOrUnansweredPlayEndsWithTheReason)
{
    struct Case {
        PairingDouble::Options options;
        std::string message;
    };
    // The second text stops at the bracket because what follows is left open; only as many
    // characters as given here are compared.
    for (const auto& c : std::vector<Case>{{{.playStatus = 400}, "Double refused the movie (error 400)."},
             {{.silentPlay = true}, "Double did not answer the request to play the movie ("}}) {
        SCOPED_TRACE(c.message);
        ends.clear();
        PairingDouble tv(c.options);
        // Keeps the silent case short. GoogleTest builds a new fixture for each test, so the
        // change does not reach the others.
        fast.requestTimeout = 1;
        auto session = start(tv, pairWith(tv));
        ASSERT_TRUE(until([&] { return !ends.empty(); }));
        EXPECT_EQ(ends[0].reason, ExternalPlayback::End::Reason::error) << "not a lost connection to re-attach to";
        EXPECT_EQ(ends[0].message.substr(0, c.message.size()), c.message);
        // Unlike the 500 above, a refusal with 400 or a missing answer is not tried again.
        EXPECT_EQ(tv.seen().playAttempts, 1);
    }
}

// The idle count on virtual time: only the clock's advance makes the session poll.
TEST_F(AirPlay2SessionTest, AMovieThatNeverLoadsFailsAfterFiveIdleAnswers)
{
    PairingDouble tv({.neverLoads = true});
    auto clock = std::make_shared<test::VirtualClock>();
    // Replaces all the options, so the intervals return to their defaults, and time passes for the
    // session only when the test advances this clock.
    fast = {.clock = clock};
    auto session = start(tv, pairWith(tv));
    // Waits until the four properties are put, which come after /play. Moving the clock earlier
    // could let a second pass before the session is polling, and the count below would be off.
    ASSERT_TRUE(tv.waitFor([](const PairingDouble::Seen& s) { return s.properties.size() == 4; }));
    for (int poll = 1; poll <= 5; ++poll) {
        // The condition is never true, so this simply gives the scheduler 0.02 seconds to deliver
        // an end that came too early.
        scheduler.runUntil([] { return false; }, 0.02);
        EXPECT_TRUE(ends.empty()) << "ended after " << poll - 1 << " answers";
        // One second brings exactly one poll. Waiting for it before the next advance keeps the
        // clock from running ahead, so the answers are counted one by one.
        clock->advance(1);
        ASSERT_TRUE(tv.waitFor([&](const PairingDouble::Seen& s) { return s.playbackInfoPolls == poll; })) << poll;
    }
    // The fifth idle answer is the last one allowed; the end needs no further advance of the
    // clock.
    ASSERT_TRUE(until([&] { return !ends.empty(); }));
    EXPECT_EQ(ends[0].reason, ExternalPlayback::End::Reason::error);
    EXPECT_EQ(ends[0].message, "Double did not start the movie.");
    EXPECT_EQ(tv.seen().playbackInfoPolls, 5);
}

TEST_F(AirPlay2SessionTest, DestroyingTheSessionClosesItsConnections)
{
    PairingDouble tv({.duration = 600});
    auto session = start(tv, pairWith(tv));
    ASSERT_TRUE(until([&] { return session->state() == ExternalPlayback::State::playing; }));
    // Drops the test's pointer without calling stop, so closing the connections is left to the
    // destructor.
    session.reset();
    EXPECT_TRUE(tv.waitFor([](const PairingDouble::Seen& s) { return s.stoppedByClose; }));
    // Runs whatever was still queued for the main thread, so that a late report would show up in
    // ends.
    scheduler.runUntilIdle();
    EXPECT_TRUE(ends.empty());  // no report to a window that is gone
}

TEST_F(AirPlay2SessionTest, AnErrorCodeTooLargeForAnIntegerReadsAsItIs)
{
    // A real 1e300 cast to an integer would print as -9223372036854775808.
    PairingDouble tv({.duration = 600, .errorCode = 1e300});
    auto session = start(tv, pairWith(tv));
    ASSERT_TRUE(until([&] { return !ends.empty(); }));
    // The number is printed in its short floating-point form, followed by the error domain.
    EXPECT_NE(ends[0].message.find("error 1e+300, DoubleErrorDomain"), std::string::npos) << ends[0].message;
}

// A TV whose listen queue is full drops the SYN: the connect takes its whole timeout. Dropping
// the session meanwhile returns at once; the worker ends by itself when the connect gives up.
TEST_F(AirPlay2SessionTest, DroppingTheSessionDoesNotWaitForItsConnect)
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the system picks a free one; getsockname reads it back below.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With a backlog of 0 Linux still holds one finished connection that nobody has accepted. The
    // first filler takes that place, and the second makes sure the queue is full.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because the second connect may never finish and would otherwise hold up
        // the test itself.
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Gives the loopback handshakes time to fill the queue before the session tries to connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    AirPlay2Session::Options slow = fast;
    // The connect gives up after this time, so the worker outlives the session by up to about 3
    // seconds, long enough to be noticed below.
    slow.requestTimeout = 3;
    // Only the method is set. The connect never succeeds, so no key is ever used.
    Credentials credentials;
    credentials.method = PairingMethod::hap;
    Endpoint tv{"127.0.0.1", ntohs(address.sin_port), PairingDouble::deviceId, "Slow"};
    auto session = AirPlay2Session::start(tv, credentials, "http://127.0.0.1:9/token/media.mp4", 0, slow);
    endSubscription = session->observeEnd([this](const ExternalPlayback::End& end) { ends.push_back(end); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the worker is in its connect

    session.reset();
    // False is the wanted answer: the worker is still in its connect right after the reset, which
    // shows that the destructor did not wait for it.
    EXPECT_FALSE(waitForPeerThreads(0)) << "the session waited for its worker";
    // The worker must still end by itself. This comes before the sockets are closed, because
    // closing the listener would change how the connect ends.
    EXPECT_TRUE(waitForPeerThreads(30));
    scheduler.runUntilIdle();
    EXPECT_TRUE(ends.empty());  // nothing reported to an owner that is gone
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

}  // namespace
}  // namespace telvane::pairing
