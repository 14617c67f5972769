// The real start of a live stream and its join: which movies stream, the space check, where the
// segments go, and the prepared file the segments become, reused by the next preparation with
// its subtitles; with real ffmpeg on small movies.
#include "common/MediaFixtures.h"
#include "common/TestSupport.h"

#include "prepare/PrepareError.h"
#include "prepare/PreparerOutput.h"
#include "prepare/Tools.h"
#include "session/LiveStart.h"

#include <chrono>
#include <set>
#include <thread>

namespace telvane {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder and a copy of a small movie in it, because segments and prepared
// file are written beside the movie. Without ffmpeg the tests are skipped, not failed.
class LiveStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::MediaFixtures::available())
            GTEST_SKIP() << "ffmpeg is not installed";
        environment = Preparer::standardEnvironment();
    }
    fs::path place(const test::MovieSpec& spec, const std::string& name)
    {
        fs::path file = dir / name;
        // Copying protects the generated movie from what a test does beside it. copy_file throws
        // when the target exists, so a name can be used once per test.
        fs::copy_file(test::MediaFixtures::movie(spec), file);
        return file;
    }
    // A movie whose video has to be re-encoded, which is what makes it streamable. The spec's
    // default video is changed in place, so a default MovieSpec must have one.
    static test::MovieSpec mpeg4(double seconds)
    {
        test::MovieSpec spec;
        spec.video->codec = "mpeg4";
        spec.video->keyframeInterval = 50;
        spec.duration = seconds;
        spec.audio = {{"ac3"}};
        return spec;
    }
    Preparer::Environment environment;
    test::TempDir dir;
};

// Two answers are kept apart: streamable says whether the movie qualifies, stream is set when
// encoding was also asked for. The repack is asked to start and still gets neither, since
// re-encoding its audio alone does not qualify.
TEST_F(LiveStartTest, OnlyAVideoReEncodeStreams)
{
    test::MovieSpec copied;  // H.264 in MKV: a repack
    copied.audio = {{"truehd", "5.1"}};
    Session::Streamed repack = LiveStart::start(environment, place(copied, "Repack.mkv"), false, true, 0, false, {});
    EXPECT_FALSE(repack.streamable);
    EXPECT_FALSE(repack.stream);

    fs::path movie = place(mpeg4(4), "Film.mkv");
    Session::Streamed asked = LiveStart::start(environment, movie, false, false, 0, false, {});
    EXPECT_TRUE(asked.streamable);
    EXPECT_FALSE(asked.stream) << "not started unless asked to";
}

TEST_F(LiveStartTest, TooLittleRoomFailsAsAPreparationDoes)
{
    fs::path movie = place(mpeg4(4), "Film.mkv");
    // The plan and its options are worked out here as well, so the expected size comes from the
    // same duration and bandwidth that the start uses.
    auto found = StreamablePlan::find(movie, false, {}, environment);
    ASSERT_TRUE(found);
    auto made = LiveStart::options(*found, environment.tools, false, dir / "segments", {});
    // For a 4 s movie the need is 1.2 x 4 / 8 = 0.6 bytes per bit of bandwidth, so a million bytes
    // are too few as long as the peak is above about 1.67 million bits a second.
    environment.availableSpace = [](const fs::path&) { return std::optional<std::int64_t>(1'000'000); };
    try {
        LiveStart::start(environment, movie, false, true, 0, false, {});
        FAIL() << "started without room";
    } catch (const PrepareError& error) {
        ASSERT_TRUE(error.is<PrepareError::NotEnoughSpace>());
        // 1.2 x the movie's length x the stream's peak bytes a second
        EXPECT_NEAR(std::get<PrepareError::NotEnoughSpace>(error.value()).needed,
            1.2 * found->info.duration * static_cast<double>(made.bandwidth) / 8, 1000);
    }
    // The space check has to come before the folder is made, so a refused start leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(found->segmentFolder())) << "nothing written";
}

// A stream stopped part way leaves what it encoded where the next stream of the movie finds it.
TEST_F(LiveStartTest, TheNextStreamOfTheMovieStartsFromWhatTheLastOneEncoded)
{
    fs::path movie = place(mpeg4(30), "Film.mkv");
    Session::Streamed first = LiveStart::start(environment, movie, false, true, 0, false, {});
    ASSERT_TRUE(first.stream);
    // The encoder runs in real time, not on a virtual clock, so the wait polls with a limit. If
    // time runs out the loop just ends, and the assertion on the count reports it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (first.stream->status().finished < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    first.stream->stop();
    // Read after the stop, since more segments can finish between the last poll and the stop.
    int kept = first.stream->status().finished;
    ASSERT_GE(kept, 4);
    fs::path folder = first.stream->options().folder;
    // The first stream is released before the second one takes over the same folder.
    first.stream.reset();

    Session::Streamed second = LiveStart::start(environment, movie, false, true, 0, false, {});
    ASSERT_TRUE(second.stream);
    EXPECT_EQ(second.stream->options().folder, folder);
    // Checked right after the start with no waiting, so the count has to include the segments
    // found on disk.
    EXPECT_GE(second.stream->status().finished, kept) << "the segments made before are used again";
}

// A stream encoded to its end, joined: the prepared file where a whole-file preparation puts it,
// with the subtitles, a fingerprint the next preparation takes as fresh, no segments left.
TEST_F(LiveStartTest, TheJoinedSegmentsAreThePreparedFileTheNextPreparationReuses)
{
    test::MovieSpec spec = mpeg4(9);
    spec.subtitles = {{"subrip", "eng"}};
    fs::path movie = place(spec, "Film.mkv");
    Session::Streamed started = LiveStart::start(environment, movie, false, true, 0, false, {});
    ASSERT_TRUE(started.stream);
    // Until the join there is no prepared file, so the result still names the movie itself, while
    // prepared names the place the joined file will take.
    EXPECT_EQ(started.result.file, movie);
    EXPECT_EQ(started.prepared, dir / "Film.mp4");
    fs::path segments = started.stream->options().folder;
    EXPECT_EQ(segments.parent_path(), dir.path()) << "beside the prepared file";
    EXPECT_TRUE(segments.filename().string().starts_with(".Film.mp4.")) << segments;
    // The same movie names the same folder, so a later session finds what this one made.
    EXPECT_EQ(LiveStart::start(environment, movie, false, false, 0, false, {}).streamable, true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!started.stream->status().complete() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The join needs all segments, so a timeout has to stop the test here.
    ASSERT_TRUE(started.stream->status().complete());

    EXPECT_EQ(LiveStart::join(started.stream, started.prepared, started.fingerprint, started.plan, {}), "");
    EXPECT_FALSE(fs::exists(segments)) << "the segments are gone";
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.insert(entry.path().filename().string());
    // Comparing the whole folder catches any leftover temporary file, not just the segments.
    EXPECT_EQ(left, (std::set<std::string>{"Film.mkv", "Film.mp4", ".Film.mp4.telvane"})) << "nothing half-written";
    EXPECT_TRUE(Preparer::Output::isFresh(started.prepared, started.fingerprint));
    auto streams = test::MediaFixtures::probeEntries(started.prepared, "stream=codec_type");
    // The order counts too: video, audio, then the subtitle, which the join adds to the streamed
    // tracks.
    EXPECT_EQ(streams, (std::vector<std::string>{"codec_type=video", "codec_type=audio", "codec_type=subtitle"}));
    auto languages = test::MediaFixtures::probeEntries(started.prepared, "stream_tags=language");
    EXPECT_NE(std::find(languages.begin(), languages.end(), "TAG:language=eng"), languages.end())
        << "the subtitle keeps its language";
    auto frames = test::MediaFixtures::probeEntries(started.prepared, "stream=nb_frames");
    ASSERT_FALSE(frames.empty());
    // 9 x 25 = 225. A frame lost or doubled where two segments meet would change the count.
    EXPECT_EQ(frames.front(), "nb_frames=225") << "every frame of the 9 s at 25 fps";
    // Decodes the whole file and throws the result away. ffmpeg can end with status 0 despite
    // damaged frames, so its error output is checked as well.
    Tools::Output decoded = Tools::run(*Tools::ffmpeg(), {"-v", "error", "-i", started.prepared.string(), "-f", "null", "-"});
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.stderrText(), "") << "decodes without errors";

    // An ordinary preparation has to accept the joined file by its fingerprint and return it
    // instead of encoding again.
    Preparer::Result again = Preparer::prepare(movie, false, {}, {}, environment);
    EXPECT_EQ(again.file, started.prepared);
    EXPECT_TRUE(again.note.starts_with("Prepared earlier, reusing")) << again.note;
    Session::Streamed next = LiveStart::start(environment, movie, false, true, 0, false, {});
    EXPECT_FALSE(next.streamable) << "the prepared file plays: nothing to stream";
}

}  // namespace
}  // namespace telvane
