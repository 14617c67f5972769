// Playing while preparing: which movies the session streams, the switch from the whole-file
// encode when a receiver is chosen, the end of the stream (joined, kept or failed) and waiting
// for the file instead; with real encoder runs of a small picture and a scripted preparation.
#include "PlaybackFixture.h"

#include "airplay/playback/LiveStream.h"
#include "airplay/playback/LiveStreams.h"
#include "prepare/PathArgument.h"
#include "prepare/Tools.h"

#include <chrono>
#include <thread>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

// A stream of `seconds` of a small test picture, made by real ffmpeg runs; `failing` runs fail.
std::shared_ptr<airplay::LiveStream> pictureStream(const fs::path& folder, double seconds, bool failing = false)
{
    airplay::LiveStream::Options options;
    options.folder = folder;
    options.ffmpeg = *Tools::ffmpeg();
    options.grid = airplay::LiveGrid::make(seconds, 2, 25.0);
    options.codecs = "avc1.640028";
    options.bandwidth = 1'000'000;
    const int count = options.grid.count();
    options.encoderArguments = [seconds, count, failing](const airplay::LiveStream::Run& run) {
        const int first = run.first;
        const int end = run.end;
        std::vector<std::string> a{"-nostdin", "-loglevel", "error", "-y"};
        if (failing)
            return std::vector<std::string>{"-nostdin", "-loglevel", "error", "-i", "/nonexistent/movie.mkv", "-f", "null", "-"};
        a.insert(a.end(), {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=" + std::to_string(seconds)});
        if (first > 0)
            a.insert(a.end(), {"-ss", std::to_string(first * 2)});
        if (end < count)
            a.insert(a.end(), {"-t", std::to_string((end - first) * 2)});
        a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-force_key_frames", "expr:gte(t,n_forced*2)",
            "-output_ts_offset", std::to_string(first * 2 + 1), "-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
            "-hls_playlist_type", "event", "-hls_segment_type", "mpegts", "-start_number", std::to_string(first),
            "-hls_segment_filename", run.segments.string(), run.playlist.string()});
        return a;
    };
    std::string error;
    auto stream = airplay::LiveStream::start(std::move(options), 0, error);
    EXPECT_TRUE(stream) << error;
    return stream;
}

class StreamingTest : public PlaybackTest {
protected:
    StreamingTest()
    {
        Session::Environment environment;
        environment.defaults = store;
        environment.media = media;
        environment.outputContextClass = OutputContext::makeClass();
        environment.powerService = power;
        environment.prepare = [this](fs::path opened, bool, Preparer::UpdateHandler) {
            ++wholeFileRuns;
            return wholeFile(this, opened.parent_path() / (opened.stem().string() + ".mp4"));
        };
        environment.stream = [this](fs::path opened, bool, bool start, double at, bool) {
            streamCalls.push_back({start, at});
            return streamed(this, opened, start);
        };
        environment.join = [this](std::shared_ptr<airplay::LiveStream> joining, fs::path into, std::string,
                               std::shared_ptr<const StreamablePlan>) {
            joins.push_back(into);
            return joined(std::move(joining), std::move(into));
        };
        session = Session::create(std::move(environment));
    }
    // The environment's functions record into this fixture's members: a join the last advance
    // starts must find them still there.
    ~StreamingTest() override { finish(); }

    static Task<Preparer::Result> wholeFile(StreamingTest* self, fs::path out)
    {
        try {
            co_await sleepFor(60);  // a long encode
        } catch (const CancellationError&) {
            ++self->wholeFileCancelled;
            throw;
        }
        co_return Preparer::Result{out, "Re-encoded", {}};
    }
    static Task<Session::Streamed> streamed(StreamingTest* self, fs::path movie, bool start)
    {
        co_await sleepFor(self->lookSeconds);
        Session::Streamed result;
        result.streamable = self->streamable;
        if (self->streamable && start) {
            result.stream = pictureStream(self->dir / "segments", self->seconds, self->failing);
            self->stream = result.stream;
            // As when an earlier session made every segment and ended before joining them.
            if (self->completeAtStart) {
                EXPECT_TRUE(self->until([&] { return result.stream->status().complete(); }));
            }
            result.result = {movie, "Playing while it is being prepared", {}};
            result.prepared = self->dir / "Film.mp4";
            result.fingerprint = "fingerprint";
        }
        co_return result;
    }
    static Task<std::string> joined(std::shared_ptr<airplay::LiveStream> stream, fs::path into)
    {
        std::string error;
        bool done = stream->join(into, error);
        co_return done ? std::string() : error;
    }
    // Runs the main loop in real time until `condition` holds (the encoder works on its own threads).
    bool until(const std::function<bool()>& condition, double limit = 30)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        while (std::chrono::steady_clock::now() < end) {
            scheduler.runUntilIdle();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }
    void routeToTV()
    {
        context()->setDevice(std::make_shared<FakeDevice>("Living Room", "LR"));
        scheduler.advance(0.5);
    }

    bool streamable = true;
    bool failing = false;
    bool completeAtStart = false;
    double lookSeconds = 0.1;  // the probe and the plan
    double seconds = 8;
    int wholeFileRuns = 0;
    int wholeFileCancelled = 0;
    std::vector<std::pair<bool, double>> streamCalls;
    std::vector<fs::path> joins;
    std::shared_ptr<airplay::LiveStream> stream;
};

TEST_F(StreamingTest, AMovieReEncodedForAChosenReceiverPlaysFromItsStream)
{
    routeToTV();
    session->open(movie, false);
    scheduler.advance(0.2);
    ASSERT_EQ(streamCalls.size(), 1u);
    EXPECT_TRUE(streamCalls[0].first) << "started: a receiver is chosen";
    EXPECT_EQ(wholeFileRuns, 0) << "no whole-file encode takes the CPU";
    ASSERT_TRUE(session->playback());
    EXPECT_EQ(session->playback()->file, movie) << "this computer's player plays the source itself";
    EXPECT_EQ(airplay::LiveStreams::find(movie), stream) << "the receiver's session serves the stream";
    ASSERT_TRUE(session->live.get());
    // Back to this computer: the window keeps the movie, so the encoder goes on to the end; then
    // nothing reads the segments from a TV and they are joined into the prepared file, which
    // later starts take.
    context()->setDevice(nullptr);
    scheduler.advance(0.5);
    ASSERT_TRUE(until([&] { return !joins.empty() && session->joinTask() && session->joinTask()->isDone(); }));
    EXPECT_EQ(joins.front(), dir / "Film.mp4");
    EXPECT_TRUE(until([&] { return session->playback() && session->playback()->file == dir / "Film.mp4"; }));
    EXPECT_FALSE(session->live.get());
    EXPECT_EQ(airplay::LiveStreams::find(movie), nullptr);
}

// Every segment exists when the stream starts: the TV still plays from them (this computer's
// source is no movie for it), and they are joined once it lets go.
TEST_F(StreamingTest, AStreamCompleteAtItsStartPlaysOnTheTVBeforeItIsJoined)
{
    completeAtStart = true;
    routeToTV();
    session->open(movie, false);
    scheduler.advance(0.2);
    ASSERT_TRUE(session->live.get());
    EXPECT_TRUE(joins.empty()) << "not joined while the TV is about to read it";
    EXPECT_EQ(airplay::LiveStreams::find(movie), stream) << "the handover serves the stream";
    EXPECT_TRUE(session->handingOverTo.get());
    scheduler.advance(1);
    media->players.back()->setExternal(true);
    scheduler.runUntilIdle();
    EXPECT_TRUE(joins.empty()) << "nor while the TV plays it";
    player().setExternal(false);  // the TV lets go
    scheduler.advance(2);         // the movie is off it a second after its external playback ends
    ASSERT_TRUE(until([&] { return !joins.empty() && session->joinTask() && session->joinTask()->isDone(); }));
    EXPECT_EQ(joins.front(), dir / "Film.mp4");
}

TEST_F(StreamingTest, ChoosingAReceiverWhilePreparingStopsTheWholeFileEncodeAndStreams)
{
    session->open(movie, false);
    scheduler.advance(1);
    ASSERT_EQ(streamCalls.size(), 1u);
    EXPECT_FALSE(streamCalls[0].first) << "no receiver yet: only asked whether it could stream";
    EXPECT_EQ(wholeFileRuns, 1);
    ASSERT_TRUE(session->preparation());
    routeToTV();
    scheduler.advance(0.2);
    EXPECT_EQ(wholeFileCancelled, 1) << "the whole-file encode stops";
    ASSERT_EQ(streamCalls.size(), 2u);
    EXPECT_TRUE(streamCalls[1].first);
    EXPECT_TRUE(session->playback());
    EXPECT_TRUE(session->live.get());
}

// The route poll may see the receiver before the first look at the movie has answered.
TEST_F(StreamingTest, AReceiverChosenWhileTheMovieIsLookedAtStillStreams)
{
    lookSeconds = 2;
    session->open(movie, false);
    context()->setDevice(std::make_shared<FakeDevice>("Living Room", "LR"));
    scheduler.advance(1);
    ASSERT_TRUE(session->airplay->deviceName.get()) << "the poll has seen the route";
    EXPECT_EQ(streamCalls.size(), 1u);
    scheduler.advance(1.5);
    scheduler.advance(2.5);
    ASSERT_EQ(streamCalls.size(), 2u);
    EXPECT_FALSE(streamCalls[0].first);
    EXPECT_TRUE(streamCalls[1].first);
    EXPECT_EQ(wholeFileRuns, 0);
    EXPECT_TRUE(session->live.get());
}

TEST_F(StreamingTest, ARepackKeepsTheWholeFilePath)
{
    streamable = false;
    routeToTV();
    session->open(movie, false);
    scheduler.advance(0.2);
    EXPECT_EQ(wholeFileRuns, 1);
    EXPECT_FALSE(session->live.get());
    context()->setDevice(nullptr);
    scheduler.advance(0.5);
    routeToTV();
    EXPECT_EQ(wholeFileCancelled, 0) << "a route change does not restart a repack";
}

TEST_F(StreamingTest, AnEncoderThatKeepsFailingEndsTheSessionWithFfmpegsError)
{
    failing = true;
    routeToTV();
    session->open(movie, false);
    scheduler.advance(0.2);
    ASSERT_TRUE(until([&] { return session->failure() != nullptr; }));
    EXPECT_NE(session->failure()->message.find("ffmpeg couldn't encode this movie"), std::string::npos);
    EXPECT_NE(session->failure()->details.find("nonexistent"), std::string::npos) << session->failure()->details;
    EXPECT_EQ(airplay::LiveStreams::find(movie), nullptr);
}

TEST_F(StreamingTest, ClosingBeforeTheEndKeepsTheSegmentsAndJoinsNothing)
{
    seconds = 600;  // far more than the test waits for
    routeToTV();
    session->open(movie, false);
    scheduler.advance(0.2);
    ASSERT_TRUE(until([&] { return session->live.get() && session->live.get()->prepared > 0; }));
    session->close();
    EXPECT_TRUE(joins.empty());
    EXPECT_EQ(airplay::LiveStreams::find(movie), nullptr);
    bool segments = false;
    for (const auto& entry : fs::directory_iterator(dir / "segments"))
        segments = segments || entry.path().extension() == ".ts";
    EXPECT_TRUE(segments) << "what was encoded stays for the next session of the movie";
}

TEST_F(StreamingTest, WaitingForTheFileStopsTheStreamAndPreparesTheWholeFile)
{
    seconds = 600;
    routeToTV();
    session->open(movie, false);
    scheduler.advance(0.2);
    ASSERT_TRUE(session->live.get());
    session->waitForFile();
    EXPECT_FALSE(session->live.get());
    EXPECT_TRUE(session->preparation());
    scheduler.advance(0.2);
    EXPECT_EQ(wholeFileRuns, 1);
    EXPECT_EQ(streamCalls.size(), 1u) << "not streamed again";
    scheduler.advance(61);
    ASSERT_TRUE(session->playback());
    EXPECT_EQ(session->playback()->file, dir / "Film.mp4");
}

}  // namespace
}  // namespace telvane::test
