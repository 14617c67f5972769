// The AirPlay 1 video session against the receiver double: start, positions, commands, stop,
// the ends a receiver can cause, passwords and status codes.
#include "common/MediaFixtures.h"
#include "common/ReceiverDouble.h"
#include "common/TestSupport.h"
#include "common/VirtualClock.h"
#include "airplay/playback/VideoSession.h"

#include <gtest/gtest.h>

using namespace telvane;
using namespace telvane::airplay;
using Reason = ExternalPlayback::End::Reason;

namespace {

// Answers from a list, recording what it was asked.
class ScriptedPrompt : public PasswordPrompt {
public:
    explicit ScriptedPrompt(std::vector<std::optional<std::string>> answers) : answers_(std::move(answers)) {}
    void ask(const Request& request, std::function<void(std::optional<std::string>)> answer) override
    {
        requests.push_back(request);
        std::optional<std::string> next;
        if (!answers_.empty()) {
            next = answers_.front();
            answers_.erase(answers_.begin());
        }
        // Answered synchronously, inside ask. The request is already recorded and the used answer
        // removed, so code run by the callback can ask again and gets the next entry.
        answer(next);
    }
    std::vector<Request> requests;

private:
    std::vector<std::optional<std::string>> answers_;
};

// Holds one session at a time together with the end it reported. A test calls start(), then drives
// the scheduler through until() and its two shorthands; a test that runs several sessions in turn
// clears ended between them and drops each session before the next one.
class VideoSessionTest : public test::MainThreadTest {
protected:
    ~VideoSessionTest() override
    {
        // Members are destroyed in reverse order of declaration, so without this reset the session
        // would outlive ended, which its end observer writes to. Dropping it here, while both
        // still exist, also has to come before the wait for the workers.
        session.reset();
        EXPECT_TRUE(VideoSession::waitForWorkers(20));
    }

    static std::filesystem::path movie()
    {
        test::MovieSpec spec;
        spec.container = "mp4";
        spec.duration = 10;
        return test::MediaFixtures::movie(spec);
    }

    // Short limits, so that failing starts are seen quickly. startLimit is below request, so a
    // start that hangs runs into the start limit before a single request's own limit.
    static VideoSession::Timing fast()
    {
        VideoSession::Timing timing;
        timing.connect = 2;
        timing.firstRequest = 5;
        timing.request = 5;
        timing.stop = 8;
        timing.poll = 0.05;
        timing.startLimit = 3;
        timing.playRetry = 0.05;
        timing.serveAfterEnd = 0.2;
        return timing;
    }

    void start(test::ReceiverDouble& tv, double position = 0, VideoSession::Options options = {})
    {
        // A poll of 1 with no clock counts as untouched timing and is replaced as a whole. A test
        // that wants its own timing must therefore set another poll, as fast() does with 0.05, or
        // pass a clock.
        if (options.timing.poll == 1 && !options.clock)
            options.timing = fast();
        // Sessions started here share one name, device ID and address; only the port tells the
        // receivers apart. The device ID is the key under which a saved password is found again.
        session = VideoSession::start({"Living Room", "02:00:00:00:00:01", {"127.0.0.1", tv.port()}}, movie(),
            position, std::move(options));
        // subscription and ended hold one value each, so they follow the session started last. A
        // test with two live sessions has to ask each one's end() instead.
        subscription = session->observeEnd([this](const ExternalPlayback::End& end) { ended = end; });
    }
    // Runs the scheduler until the condition holds or the seconds are used up, and returns whether
    // it held. With a condition that is always false it is a plain wait during which callbacks
    // still get delivered.
    bool until(const std::function<bool()>& condition, double seconds = 15)
    {
        return scheduler.runUntil(condition, seconds);
    }
    bool untilPlaying() { return until([&] { return session->state() == ExternalPlayback::State::playing; }); }
    bool untilEnded() { return until([&] { return ended.has_value(); }); }

    std::shared_ptr<VideoSession> session;
    Subscription subscription;
    std::optional<ExternalPlayback::End> ended;
};

}  // namespace

TEST_F(VideoSessionTest, PlaysPausesSeeksAndStops)
{
    test::ReceiverDouble tv({.duration = 10});
    start(tv);
    ASSERT_TRUE(untilPlaying());

    auto seen = tv.observed();
    EXPECT_EQ(seen.playContentType, "application/x-apple-binary-plist");
    EXPECT_EQ(seen.playKeyTypes, (std::map<std::string, std::string>{{"Content-Location", "string"},
                                     {"Start-Position", "real"}}));
    EXPECT_EQ(seen.startFraction, 0.0);
    EXPECT_EQ(seen.sessionIDs.size(), 1u) << "one session id on C and E";
    EXPECT_NE(*seen.sessionIDs.begin(), "00000000-0000-0000-0000-000000000000");
    // front() is evaluated only when the expectation fails, because the streamed message sits in
    // the macro's failure branch. On success the list is empty and must not be read.
    EXPECT_TRUE(seen.fetchProblems.empty()) << seen.fetchProblems.front();
    EXPECT_EQ(seen.requests.front(), "GET /server-info");

    ASSERT_TRUE(until([&] { return session->currentTime() > 0.3; }));

    session->pause();
    // The state changes within the call, before the receiver has heard of it. That the command
    // arrived is checked on the double, which has to be waited for.
    EXPECT_EQ(session->state(), ExternalPlayback::State::paused);
    ASSERT_TRUE(tv.waitFor([](const auto& t) { return !t.playing(); }));
    double pausedAt = tv.position();
    session->play();
    ASSERT_TRUE(tv.waitFor([](const auto& t) { return t.playing(); }));
    // Exactly two rates, pause as 0 and play as 1, so starting the movie sent none of its own.
    EXPECT_EQ(tv.observed().rates, (std::vector<double>{0.0, 1.0}));
    EXPECT_GE(tv.position(), pausedAt);

    std::optional<bool> landed;
    session->seek(6, [&](bool finished) { landed = finished; });
    ASSERT_TRUE(until([&] { return landed.has_value(); }));
    EXPECT_TRUE(*landed);
    // A seek goes out in seconds, unlike the start position, which goes out as a fraction, and one
    // call gives one scrub.
    EXPECT_EQ(tv.observed().scrubs, std::vector<double>{6.0});
    EXPECT_GE(session->currentTime(), 6.0);
    EXPECT_LT(session->currentTime(), 8.0);

    session->stop();
    ASSERT_TRUE(untilEnded());
    EXPECT_EQ(ended->reason, Reason::stopped);
    EXPECT_GE(ended->position, 6.0);
    EXPECT_EQ(tv.observed().stops, 1);
    EXPECT_FALSE(tv.loaded());
    for (const auto& answer : tv.observed().eventAnswers)
        EXPECT_EQ(answer, "HTTP/1.1 200 OK|0");
    EXPECT_FALSE(tv.observed().eventAnswers.empty());
}

TEST_F(VideoSessionTest, StartPositionIsAFractionOfTheDuration)
{
    test::ReceiverDouble tv({.duration = 10});
    start(tv, 5);
    ASSERT_TRUE(untilPlaying());
    auto seen = tv.observed();
    // 5 of 10 seconds is 0.5. The margin covers a file whose real length is slightly off: with
    // 10.1 seconds the fraction would be 0.495.
    EXPECT_NEAR(seen.startFraction, 0.5, 0.01);
    EXPECT_EQ(seen.fetches.size(), 4u) << "HEAD, 0-1, 0-, then the offset";
    EXPECT_TRUE(seen.fetchProblems.empty()) << seen.fetchProblems.front();
    EXPECT_GE(session->currentTime(), 5.0);
}

TEST_F(VideoSessionTest, ReceiverEndsTheSession)
{
    struct Case {
        const char* name;
        std::function<void(test::ReceiverDouble&)> act;
        double duration;
        Reason reason;
        bool emptyWhenUnloaded = false;  // nothing loaded: a 200 with no body
    };
    // The cases that act on the receiver use a 30 second movie, so the natural end cannot come
    // first. The natural ends use 1.5, long enough to be seen past 0.5 and short enough to run out
    // by itself.
    std::vector<Case> cases{
        {"remote stop", [](auto& tv) { tv.remoteStop(); }, 30, Reason::stoppedByReceiver},
        {"natural end", [](auto&) {}, 1.5, Reason::finished},
        {"natural end, then empty answers", [](auto&) {}, 1.5, Reason::finished, true},
        {"remote stop, then empty answers", [](auto& tv) { tv.remoteStop(); }, 30, Reason::stoppedByReceiver, true},
        {"takeover", [](auto& tv) { tv.takeOver(90); }, 30, Reason::takenOver},
        {"connection lost", [](auto& tv) { tv.dropConnections(); }, 30, Reason::connectionLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ended.reset();
        test::ReceiverDouble tv({.duration = c.duration, .emptyWhenUnloaded = c.emptyWhenUnloaded});
        start(tv);
        ASSERT_TRUE(untilPlaying());
        ASSERT_TRUE(until([&] { return session->currentTime() > 0.5; }));
        c.act(tv);
        ASSERT_TRUE(untilEnded());
        EXPECT_EQ(ended->reason, c.reason) << ended->message;
        // Slightly below the 0.5 already seen, so the check proves that the end keeps the last
        // position and does not fall back to 0.
        EXPECT_GT(ended->position, 0.4);
        EXPECT_EQ(session->state(), ExternalPlayback::State::ended);
        EXPECT_EQ(tv.observed().stops, 0) << "a receiver that ended needs no /stop";
        EXPECT_EQ(tv.observed().plays, 1) << "never played again";
        // The double dies at the end of this pass, so the session and its workers have to be gone
        // first.
        session.reset();
        EXPECT_TRUE(VideoSession::waitForWorkers(10));
    }
}

TEST_F(VideoSessionTest, TextFormWhenThePropertyListIsRefused)
{
    // The double turns down the binary property list, so the session has to send its play request
    // again as text. The position keeps its meaning: 5 of 10 is still 0.5.
    test::ReceiverDouble tv({.duration = 10, .binaryPlay = false});
    start(tv, 5);
    ASSERT_TRUE(untilPlaying());
    auto seen = tv.observed();
    EXPECT_EQ(seen.playContentType, "text/parameters");
    EXPECT_NEAR(seen.startFraction, 0.5, 0.01);
    EXPECT_EQ(seen.contentLocation.find('\r'), std::string::npos);
    EXPECT_TRUE(seen.fetchProblems.empty()) << seen.fetchProblems.front();
}

TEST_F(VideoSessionTest, TwoSessionsOnTwoReceiversAtOnce)
{
    test::ReceiverDouble kitchen({.duration = 30});
    test::ReceiverDouble bedroom({.duration = 30});
    start(kitchen);
    auto first = session;
    start(bedroom);
    ASSERT_TRUE(until([&] {
        return first->state() == ExternalPlayback::State::playing && session->state() == ExternalPlayback::State::playing;
    }));
    first->pause();
    ASSERT_TRUE(kitchen.waitFor([](const auto& tv) { return !tv.playing(); }));
    EXPECT_TRUE(bedroom.playing());
    EXPECT_NE(*kitchen.observed().sessionIDs.begin(), *bedroom.observed().sessionIDs.begin());
    EXPECT_NE(kitchen.observed().contentLocation, bedroom.observed().contentLocation);
    first->stop();
    session->stop();
    ASSERT_TRUE(until([&] { return first->end() && session->end(); }));
}

TEST_F(VideoSessionTest, WithoutEventsPollingAlone)
{
    for (bool refuse : {true, false}) {
        SCOPED_TRACE(refuse ? "refused" : "dropped");
        ended.reset();
        // Exactly one of the two knobs is on in each pass. In both the remote stop has to be
        // noticed without the event channel, from the answers to the regular polls.
        test::ReceiverDouble tv({.duration = 30, .refuseReverse = refuse, .dropReverse = !refuse});
        start(tv);
        ASSERT_TRUE(untilPlaying());
        tv.remoteStop();
        ASSERT_TRUE(untilEnded());
        EXPECT_EQ(ended->reason, Reason::stoppedByReceiver);
        session.reset();
        EXPECT_TRUE(VideoSession::waitForWorkers(10));
    }
}

TEST_F(VideoSessionTest, SlowStopSendsNothingWhilePending)
{
    test::ReceiverDouble tv({.duration = 30, .slowStop = 1.0, .stopOnDisconnect = false});
    start(tv);
    ASSERT_TRUE(untilPlaying());
    session->stop();
    session->pause();  // ignored: the session is stopping
    ASSERT_TRUE(untilEnded());
    EXPECT_EQ(ended->reason, Reason::stopped);
    auto seen = tv.observed();
    EXPECT_TRUE(seen.duringStop.empty()) << seen.duringStop.front();
    EXPECT_EQ(seen.stops, 1);
    // The pause made after stop() would show up here as a rate of 0.
    EXPECT_TRUE(seen.rates.empty());
}

TEST_F(VideoSessionTest, PollingKeepsALongPauseAlive)
{
    // With fast() polling every 0.05 seconds, about 20 polls fall within one idle limit.
    test::ReceiverDouble tv({.duration = 30, .idleLimit = 1.0});
    start(tv);
    ASSERT_TRUE(untilPlaying());
    session->pause();
    // Three idle limits in pause: the receiver would have dropped a silent connection.
    until([] { return false; }, 3.0);
    EXPECT_EQ(tv.observed().idleCloses, 0);
    EXPECT_EQ(session->state(), ExternalPlayback::State::paused);
    EXPECT_TRUE(tv.loaded());
    session->stop();
    ASSERT_TRUE(untilEnded());
    EXPECT_FALSE(tv.loaded());
}

TEST_F(VideoSessionTest, TransientServerErrorsOnPlay)
{
    // Three play requests are the most a start makes. With 2 errors the third request succeeds;
    // with 3 errors the third fails too and the session ends. Both cases therefore count 3
    // requests.
    for (int k : {2, 3}) {
        SCOPED_TRACE(k);
        ended.reset();
        test::ReceiverDouble tv({.duration = 30, .play500 = k});
        start(tv);
        if (k <= 2) {
            ASSERT_TRUE(untilPlaying());
            EXPECT_EQ(tv.observed().plays, k + 1);
            session->stop();
        }
        ASSERT_TRUE(untilEnded());
        if (k >= 3) {
            EXPECT_EQ(ended->reason, Reason::error);
            EXPECT_EQ(ended->message, "Living Room could not start the movie (error 500).");
            EXPECT_EQ(tv.observed().plays, 3);
        }
        session.reset();
        EXPECT_TRUE(VideoSession::waitForWorkers(10));
    }
}

TEST_F(VideoSessionTest, RefusedPlayGivesTheReason)
{
    struct Case {
        int status;
        const char* message;
        ExternalPlayback::End::Remedy remedy = ExternalPlayback::End::Remedy::none;
        bool close = false;  // the receiver closes C after its answer
    };
    // 403, 404 and 453 have wordings of their own, while 400 takes the general one that names the
    // code. The two cases with close expect the same end as without: a connection closed after the
    // refusal must not turn it into connectionLost.
    for (const auto& c : std::vector<Case>{{403, "Living Room needs pairing.", ExternalPlayback::End::Remedy::pair},
             {404, "Living Room does not take video URLs."}, {453, "Living Room refused the movie."},
             {400, "Living Room refused the movie (error 400)."},
             {400, "Living Room refused the movie (error 400).", ExternalPlayback::End::Remedy::none, true},
             {403, "Living Room needs pairing.", ExternalPlayback::End::Remedy::pair, true}}) {
        SCOPED_TRACE(std::to_string(c.status) + (c.close ? " and closed" : ""));
        ended.reset();
        test::ReceiverDouble tv({.playStatus = c.status, .closeAfterRefusal = c.close});
        std::optional<int> refused;
        VideoSession::Options options;
        options.onRefused = [&](int status) { refused = status; };
        start(tv, 0, std::move(options));
        ASSERT_TRUE(untilEnded());
        EXPECT_EQ(ended->reason, Reason::error);
        EXPECT_EQ(ended->message, c.message);
        EXPECT_EQ(ended->remedy, c.remedy);
        // The status may be reported after the end, hence the extra wait. Its result is not
        // checked here, because an empty refused fails the comparison that follows.
        until([&] { return refused.has_value(); }, 2);
        EXPECT_EQ(refused, c.status);
        session.reset();
        EXPECT_TRUE(VideoSession::waitForWorkers(10));
    }
}

TEST_F(VideoSessionTest, APlayThatIsNeverAnsweredEndsWithinTheStartLimit)
{
    test::ReceiverDouble tv({.silentPlay = true});
    VideoSession::Options options;
    options.timing = fast();
    options.timing.startLimit = 1;  // shorter than a request's own limit
    auto began = std::chrono::steady_clock::now();
    start(tv, 0, std::move(options));
    ASSERT_TRUE(untilEnded());
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LT(took, 4) << "the start limit, not the request's 5 s";
    EXPECT_EQ(ended->reason, Reason::error);
    EXPECT_EQ(ended->message.rfind("Living Room did not answer the request to play the movie (", 0), 0u)
        << ended->message;
    // Unlike an error 500, silence does not lead to another play request.
    EXPECT_EQ(tv.observed().plays, 1);
}

// The start's limits counted on virtual time: only the clock's advance makes the session poll.
TEST_F(VideoSessionTest, StartLimitsOnVirtualTime)
{
    struct Case {
        const char* name;
        test::ReceiverDouble::Knobs knobs;
        int polls;  // answers until the start fails
        const char* message;
    };
    // One advance of the clock brings one poll. At 30 advances the time equals the start limit and
    // the start is still allowed; the 31st goes past it. Idle answers fail the start much sooner,
    // at the fifth.
    std::vector<Case> cases{
        {"never ready: five idle answers", {.neverReady = true}, 5, "Living Room did not start the movie."},
        {"duration unknown: the start limit", {.unknownDuration = true}, 31,
            "Living Room did not start the movie in time."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ended.reset();
        test::ReceiverDouble tv(c.knobs);
        auto clock = std::make_shared<test::VirtualClock>();
        VideoSession::Options options;
        options.timing = fast();
        options.timing.poll = 1;
        options.timing.startLimit = 30;
        options.clock = clock;
        start(tv, 0, std::move(options));
        auto polls = [&] {
            // A local copy, so that begin and end below belong to the same container.
            auto requests = tv.observed().requests;
            return static_cast<int>(std::count(requests.begin(), requests.end(), "GET /playback-info"));
        };
        ASSERT_TRUE(tv.waitFor([](const auto& t) { return t.observed().plays == 1; }));
        for (int poll = 1; poll <= c.polls; ++poll) {
            // Real time for the scheduler to deliver an end caused by the previous answer. Without
            // it an end that came one answer too early could go unnoticed here.
            until([] { return false; }, 0.02);
            EXPECT_FALSE(ended) << "ended after " << poll - 1 << " answers: " << (ended ? ended->message : "");
            clock->advance(1);
            ASSERT_TRUE(tv.waitFor([&](const auto&) { return polls() == poll; })) << poll;
        }
        ASSERT_TRUE(untilEnded());
        EXPECT_EQ(ended->reason, Reason::error);
        EXPECT_EQ(ended->message, c.message);
        EXPECT_EQ(polls(), c.polls);
        session.reset();
        EXPECT_TRUE(VideoSession::waitForWorkers(10));
    }
}

TEST_F(VideoSessionTest, FailedStarts)
{
    struct Case {
        const char* name;
        test::ReceiverDouble::Knobs knobs;
        const char* message;
    };
    // The first case is decided by five idle answers, which at a poll of 0.05 take about 0.25
    // seconds, so it ends well before the start limit of 3.
    std::vector<Case> cases{
        {"never ready", {.neverReady = true}, "Living Room did not start the movie."},
        {"error dict", {.errorDict = true},
            "Living Room could not play the movie (error -6707, NSOSStatusErrorDomain)."},
        // A real too large for an integer would print as -9223372036854775808.
        {"error dict with a huge real code", {.errorDict = true, .errorCode = "<real>1e300</real>"},
            "Living Room could not play the movie (error 1e+300, NSOSStatusErrorDomain)."},
        {"500 on playback-info", {.playbackInfo500 = true}, "Living Room could not start the movie (error 500)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ended.reset();
        test::ReceiverDouble tv(c.knobs);
        start(tv);
        ASSERT_TRUE(untilEnded());
        EXPECT_EQ(ended->reason, Reason::error);
        EXPECT_EQ(ended->message, c.message);
        EXPECT_NE(session->state(), ExternalPlayback::State::playing);
        session.reset();
        EXPECT_TRUE(VideoSession::waitForWorkers(10));
    }
}

TEST_F(VideoSessionTest, DigestPasswordAskedSavedAndReused)
{
    test::ReceiverDouble tv({.duration = 30, .password = "s3cret"});
    auto store = std::make_shared<MemoryPasswordStore>();
    auto prompt = std::make_shared<ScriptedPrompt>(std::vector<std::optional<std::string>>{"s3cret"});
    VideoSession::Options options;
    options.prompt = prompt;
    options.store = store;
    start(tv, 0, options);
    ASSERT_TRUE(untilPlaying());
    ASSERT_EQ(prompt->requests.size(), 1u);
    EXPECT_FALSE(prompt->requests[0].refused);
    EXPECT_EQ(prompt->requests[0].deviceID, "02:00:00:00:00:01");
    EXPECT_EQ(tv.observed().authorized, 1) << "one retry with the right answer; later requests ride on it";
    EXPECT_EQ(store->lookup("02:00:00:00:00:01"), "s3cret");
    session->stop();
    ASSERT_TRUE(untilEnded());
    session.reset();
    ASSERT_TRUE(VideoSession::waitForWorkers(10));

    // The stored password answers the next 401 without asking.
    ended.reset();
    start(tv, 0, options);
    ASSERT_TRUE(untilPlaying());
    // Still the one request from the first session. The script is used up, so another ask would
    // have been answered with no password.
    EXPECT_EQ(prompt->requests.size(), 1u);
    session->stop();
    ASSERT_TRUE(untilEnded());
}

TEST_F(VideoSessionTest, WrongPasswordIsAskedAgainNeverLooped)
{
    test::ReceiverDouble tv({.duration = 30, .password = "s3cret"});
    // The second entry stands for a prompt given up without a password, which ends the session.
    auto prompt = std::make_shared<ScriptedPrompt>(std::vector<std::optional<std::string>>{"wrong", std::nullopt});
    VideoSession::Options options;
    options.prompt = prompt;
    options.store = std::make_shared<MemoryPasswordStore>();
    start(tv, 0, options);
    ASSERT_TRUE(untilEnded());
    EXPECT_EQ(ended->reason, Reason::error);
    EXPECT_EQ(ended->message, "Living Room refused the AirPlay password it was given.");
    ASSERT_EQ(prompt->requests.size(), 2u);
    EXPECT_TRUE(prompt->requests[1].refused);
    EXPECT_EQ(tv.observed().refusedAuthorizations, 1);
    auto requests = tv.observed().requests;
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /play"), 2) << "once without, once with the wrong password";
    // Only a password the receiver accepted is saved.
    EXPECT_FALSE(options.store->lookup("02:00:00:00:00:01"));
}

TEST_F(VideoSessionTest, UnreachableReceiver)
{
    std::uint16_t port;
    {
        // Binding a port and letting the double go again yields a port on which nobody listens any
        // more.
        test::ReceiverDouble gone;
        port = gone.port();
    }
    session = VideoSession::start({"Gone", "x", {"127.0.0.1", port}}, movie(), 0, {fast(), {}, {}, {}});
    subscription = session->observeEnd([this](const ExternalPlayback::End& end) { ended = end; });
    ASSERT_TRUE(untilEnded());
    EXPECT_EQ(ended->reason, Reason::connectionLost);
    EXPECT_NE(ended->message.find("Telvane could not reach Gone"), std::string::npos) << ended->message;
}

TEST(Mp4Duration, ReadsTheMovieHeader)
{
    test::MovieSpec spec;
    spec.container = "mp4";
    spec.duration = 10;
    auto duration = mp4Duration(test::MediaFixtures::movie(spec));
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, 10, 0.1);
    test::TempDir dir;
    // The content decides, not the file name: a file that is no MP4 gives an empty result, not a
    // duration of 0.
    EXPECT_FALSE(mp4Duration(dir.write("junk.mp4", "not a movie at all")));
}
