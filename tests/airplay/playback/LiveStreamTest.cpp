// A live stream with real ffmpeg runs: held requests, a far request that restarts the encoder
// with timestamps that continue, the join, a failing encoder, a damaged source, and no ffmpeg
// left behind.
#include "common/MediaFixtures.h"
#include "common/TestSupport.h"
#include "airplay/playback/LiveStream.h"
#include "prepare/LiveEncoding.h"
#include "prepare/MediaProbe.h"
#include "prepare/Tools.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

using namespace telvane;
using namespace telvane::airplay;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path& ffmpeg() { return *Tools::ffmpeg(); }

// A 30 s MPEG-4 Part 2 movie (it needs a re-encode), 25 fps, PCM sound (made AAC).
fs::path movie()
{
    // The tests count on these numbers: 30 s at 25 fps is 750 frames, and on a 2 s grid 15
    // segments, 0 to 14.
    test::MovieSpec spec;
    spec.duration = 30;
    spec.video->codec = "mpeg4";
    spec.audio = {{"pcm_s16le", "stereo"}};
    return test::MediaFixtures::movie(spec);
}

// The ffmpeg processes that are children of this test.
int ffmpegChildren()
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Entries of /proc that are not processes have no such file at this level; the reads below
        // then fail and the entry is skipped.
        std::ifstream in(entry.path() / "stat");
        std::string pid, name, state;
        pid_t parent = 0;
        // The first four fields are the pid, the name in parentheses, the state and the parent's
        // pid. A killed child stays listed until its parent has waited for it, so a count of zero
        // means that the encoders were also reaped, not just signalled.
        if (in >> pid >> name >> state >> parent && parent == ::getpid() && name == "(ffmpeg)")
            ++count;
    }
    return count;
}

// The first packets' presentation times of `file` (video and audio), in seconds.
std::vector<double> firstTimes(const fs::path& file, const std::string& streams = "v:0")
{
    auto result = Process::run({*Tools::ffprobe(), {"-v", "error", "-select_streams", streams, "-show_entries",
        "packet=pts_time", "-of", "csv=p=0", file.string()}});
    std::vector<double> times;
    std::istringstream lines(result.output);
    // The cap of 200 is well above the 50 video packets of a 2 s segment at 25 fps.
    for (std::string line; std::getline(lines, line) && times.size() < 200;)
        if (!line.empty())
            times.push_back(std::stod(line));
    // Packets are listed in file order, which is decoding order and can differ from presentation
    // order when there are B-frames. Sorting makes front() the earliest time.
    std::sort(times.begin(), times.end());
    return times;
}

// Holds what a stream needs and records the runs it asks for. The encoder callback keeps a pointer
// to the fixture, so a test has to declare the fixture before the stream and let the stream go
// first.
struct Fixture {
    Fixture() = default;
    // A given path replaces the default initializer of source, so movie() is not called and info
    // describes the given file.
    explicit Fixture(fs::path movie) : source(std::move(movie)) {}

    test::TempDir dir;
    fs::path source = movie();
    // Members are initialized in the order of declaration, so source must stay above this line,
    // which probes it.
    MediaInfo info = MediaProbe::probe(source, *Tools::ffprobe());
    std::atomic<int> runs{0};
    // Written by the encoder callback and read by the tests, on both sides under lock. The index
    // is the order of the runs: ranges[0] is the first one started.
    std::vector<std::pair<int, int>> ranges;  // of every run, in order
    std::mutex lock;

    // Builds the options from the probed movie and starts a stream. A fixture uses one folder for
    // the streams it starts, so a second call finds what the first left there. On failure it
    // records the error and returns null, which callers must check.
    std::shared_ptr<LiveStream> start(LiveStream::Container container, double startAt = 0,
        std::function<void(LiveStream::Options&)> change = {})
    {
        Plan plan = Plan::make(info, {}, false);
        LiveEncoding::Choices choices;
        LiveStream::Options options;
        options.grid = LiveGrid::make(info.duration, 2, info.video()->frameRate);
        choices.segments = options.grid.count();
        // Only fMP4 names an HEVC encoder. MPEG-TS leaves that choice unset, and the first test
        // below expects avc1 in its master playlist.
        if (container == LiveStream::Container::fmp4)
            choices.fastHevc = HevcEncoder{HevcEncoder::Kind::x265, {}};
        auto encoding = LiveEncoding::make(info, plan, choices);
        options.folder = dir / "live";
        options.ffmpeg = ffmpeg();
        options.container = container;
        options.codecs = encoding.codecs();
        options.bandwidth = encoding.bandwidth();
        options.encoderArguments = [this, encoding, source = source](const LiveStream::Run& run) {
            ++runs;
            {
                std::lock_guard guard(lock);
                ranges.emplace_back(run.first, run.end);
            }
            return encoding.arguments(source, run.first, run.end, run.playlist, run.segments, run.initName);
        };
        // Runs after the defaults are set, so it can override any of them. A test that replaces
        // encoderArguments also loses the counting in runs and ranges.
        if (change)
            change(options);
        std::string error;
        auto stream = LiveStream::start(std::move(options), startAt, error);
        EXPECT_TRUE(stream) << error;
        return stream;
    }
};

std::optional<LiveStream::Body> fetch(LiveStream& stream, const std::string& name, std::chrono::seconds wait = 60s)
{
    // Turns a waiting time into the absolute deadline that the stream takes. An empty result can
    // mean that the time passed, that the name is unknown, or that the stream has ended.
    return stream.fetch(name, std::chrono::steady_clock::now() + wait);
}

}  // namespace

// Waits until every segment exists or the stream gave up.
bool settles(LiveStream& stream, std::chrono::seconds limit = 120s)
{
    std::mutex lock;
    std::condition_variable changed;
    // The callback takes the mutex before it notifies. Without that, a change between the check of
    // the condition and the start of the wait would go unnoticed, and the wait could last until
    // the limit. The subscription is declared after the mutex and the condition variable, so it
    // ends before they do.
    auto subscription = stream.observe([&] {
        std::lock_guard guard(lock);
        changed.notify_all();
    });
    std::unique_lock guard(lock);
    // True also covers a stream that failed, so callers look at status().failure afterwards. False
    // means that the limit passed with segments still to come.
    return changed.wait_for(guard, limit, [&] {
        auto status = stream.status();
        return status.complete() || status.failure.has_value();
    });
}

TEST(LiveStream, FarRequestRestartsTheEncoderThereWithContinuingTimestamps)
{
    Fixture fixture;
    // The cue runs from 2.5 s to 3 s, inside segment 1 (2 s to 4 s). The checks below look for it
    // there and expect segment 2 to be without it.
    fs::path cues = fixture.dir.write("en.vtt", "WEBVTT\n\n00:00:02.500 --> 00:00:03.000\nHello\n");
    auto stream = fixture.start(LiveStream::Container::mpegts, 0, [&](LiveStream::Options& options) {
        options.subtitles = {{"English", "en", true, false, false, cues}};
    });
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->status().segments, 15);
    auto master = fetch(*stream, "master.m3u8");
    ASSERT_TRUE(master && master->text);
    EXPECT_EQ(master->contentType, "application/vnd.apple.mpegurl");
    EXPECT_NE(master->text->find("CODECS=\"avc1.640028,mp4a.40.2\""), std::string::npos);

    auto first = fetch(*stream, "seg0.ts");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->contentType, "video/mp2t");
    // Far ahead of the run: it is killed (once it is half a second old) and one starts at 12.
    auto far = fetch(*stream, "seg12.ts");
    ASSERT_TRUE(far) << "held until made";
    // Asserted before ranges[1] is read, which exists only once a second run has been asked for.
    ASSERT_GE(fixture.runs.load(), 2);
    {
        std::lock_guard guard(fixture.lock);
        EXPECT_EQ(fixture.ranges[1].first, 12);
    }
    auto status = stream->status();
    EXPECT_LT(status.finished, 15) << "the run from 0 did not go on to the end";

    // Media time is movie time + 1 s (+ the MPEG-TS muxer's constant delay) in both runs.
    auto zero = firstTimes(first->file);
    auto twelve = firstTimes(far->file);
    ASSERT_FALSE(zero.empty());
    ASSERT_FALSE(twelve.empty());
    // Segment 12 starts at 12 x 2 = 24 s. Taking the difference of two segments cancels the
    // constant offset, so only the step between the runs is measured.
    EXPECT_NEAR(twelve.front() - zero.front(), 24.0, 0.05);
    auto nextAfter = fetch(*stream, "seg13.ts");
    ASSERT_TRUE(nextAfter);
    EXPECT_NEAR(firstTimes(nextAfter->file).front() - zero.front(), 26.0, 0.05);

    // Every segment arrives in the end; the stream then has nothing left to run.
    auto lastOne = fetch(*stream, "seg11.ts");
    ASSERT_TRUE(lastOne);
    // Segment 11 lies just below the start of the run from 12, which therefore never makes it. Its
    // time must still fit the same line: 11 x 2 = 22 s after segment 0.
    EXPECT_NEAR(firstTimes(lastOne->file).front() - zero.front(), 22.0, 0.05);

    // Subtitle segments map cue time to the MPEG-TS clock as the first segment has it.
    auto playlist = fetch(*stream, "subs/0.m3u8");
    ASSERT_TRUE(playlist && playlist->text);
    EXPECT_NE(playlist->text->find("0/1.vtt"), std::string::npos);
    auto vtt = fetch(*stream, "subs/0/1.vtt");
    ASSERT_TRUE(vtt && vtt->text);
    EXPECT_EQ(vtt->contentType, "text/vtt");
    auto map = vtt->text->find("MPEGTS:");
    ASSERT_NE(map, std::string::npos) << *vtt->text;
    // The tag is 7 characters long, and stod stops at the first character that is not part of the
    // number. MPEG-TS counts at 90 kHz: a first picture at 2.4 s would give 216000. Two ticks are
    // allowed for the rounding of the printed time.
    EXPECT_NEAR(std::stod(vtt->text->substr(map + 7)), zero.front() * 90000, 2);
    EXPECT_NE(vtt->text->find("Hello"), std::string::npos);
    EXPECT_EQ(fetch(*stream, "subs/0/2.vtt")->text->find("Hello"), std::string::npos);
    EXPECT_FALSE(fetch(*stream, "subs/1.m3u8"));
    // There is one subtitle track, so index 1 does not exist, and its segments end at 14 like
    // those of the movie.
    EXPECT_FALSE(fetch(*stream, "subs/0/15.vtt"));

    stream->stop();
    EXPECT_EQ(ffmpegChildren(), 0);
}

TEST(LiveStream, HeldRequestsDeadlinesAndStop)
{
    Fixture fixture;
    // A resume: the leading segments come first in a short run, then the movie from 20 s.
    auto stream = fixture.start(LiveStream::Container::mpegts, 20.5);
    ASSERT_TRUE(stream);
    int changes = 0;
    std::mutex changesLock;
    // The counter and its mutex are declared before the subscription, so they outlive the callback
    // that uses them.
    auto subscription = stream->observe([&] {
        std::lock_guard guard(changesLock);
        ++changes;
    });

    // Two requests held at once, as a receiver reads k and opens k + 1.
    auto a = std::async(std::launch::async, [&] { return fetch(*stream, "seg10.ts"); });
    auto b = std::async(std::launch::async, [&] { return fetch(*stream, "seg11.ts"); });
    ASSERT_TRUE(a.get());
    ASSERT_TRUE(b.get());
    {
        std::lock_guard guard(fixture.lock);
        ASSERT_GE(fixture.ranges.size(), 2u);
        // 20.5 s falls in segment 10, which covers 20 s to 22 s. The leading run takes 0 and 1
        // only, and the second run starts at 10, not at the exact resume time.
        EXPECT_EQ(fixture.ranges[0], (std::pair{0, 2}));
        EXPECT_EQ(fixture.ranges[1].first, 10);
    }
    {
        std::lock_guard guard(changesLock);
        EXPECT_GE(changes, 1) << "segments made are told";
    }
    // A deadline that passes: no answer, soon.
    auto began = std::chrono::steady_clock::now();
    // Segment 5 lies after the leading run and before the run from 10, so neither of them makes it
    // and the request can only run into its deadline.
    EXPECT_FALSE(stream->fetch("seg5.ts", began + 100ms));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_FALSE(fetch(*stream, "seg99.ts")) << "beyond the grid";
    EXPECT_FALSE(fetch(*stream, "nothing.txt"));

    // A request held while the stream stops ends at once.
    auto held = std::async(std::launch::async, [&] { return fetch(*stream, "seg3.ts", 120s); });
    // Gives the other thread time to get into fetch, so that stop() meets a request that is
    // already waiting.
    std::this_thread::sleep_for(50ms);
    stream->stop();
    EXPECT_EQ(ffmpegChildren(), 0);
    began = std::chrono::steady_clock::now();
    // The result is not checked, only that it comes: the request had 120 s to wait, but must
    // return within the 2 s measured from the end of stop().
    held.get();
    EXPECT_FALSE(fetch(*stream, "seg4.ts"));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    // Nothing the runs wrote for themselves is left.
    for (const auto& entry : fs::directory_iterator(fixture.dir / "live"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("run")) << entry.path();
}

TEST(LiveStream, DestroyedWhileEncodingLeavesNoEncoder)
{
    Fixture fixture;
    {
        auto stream = fixture.start(LiveStream::Container::mpegts);
        ASSERT_TRUE(fetch(*stream, "seg0.ts"));
        // One encoder is still at work after segment 0, so the destructor below has something to
        // end.
        EXPECT_EQ(ffmpegChildren(), 1);
    }
    // stop() was not called here. The shared pointer's end of scope is the only thing that can
    // have ended the encoder, and the count is taken right after it.
    EXPECT_EQ(ffmpegChildren(), 0);
}

TEST(LiveStream, JoinsSegmentsOfSeveralRunsIntoOneMovie)
{
    for (auto container : {LiveStream::Container::mpegts, LiveStream::Container::fmp4}) {
        SCOPED_TRACE(container == LiveStream::Container::fmp4 ? "fMP4" : "MPEG-TS");
        // A new fixture for each container brings a new folder, so the second pass cannot find
        // segments of the first.
        Fixture fixture;
        fs::path cues = fixture.dir.write("nl.vtt", "WEBVTT\n\n00:00:02.500 --> 00:00:03.000\nHallo\n");
        // A start at 14 s is segment 7. The segments between the leading run and 7 are left as a
        // hole, which a later run has to fill before the join.
        auto stream = fixture.start(container, 14, [&](LiveStream::Options& options) {
            options.subtitles = {{"Nederlands", "nl", false, true, false, cues, "nld"}};
        });
        ASSERT_TRUE(stream);
        // The join comes after this wait because it needs the segments of the whole movie, and
        // fetch only waits for a single one.
        ASSERT_TRUE(settles(*stream));
        ASSERT_FALSE(stream->status().failure) << *stream->status().failure;
        if (container == LiveStream::Container::fmp4) {
            auto init = fetch(*stream, "init.mp4");
            ASSERT_TRUE(init);
            EXPECT_EQ(init->contentType, "video/mp4");
            EXPECT_GT(fs::file_size(init->file), 0u);
            EXPECT_EQ(fetch(*stream, "seg3.m4s")->contentType, "video/mp4");
        }
        EXPECT_GE(fixture.runs.load(), 3) << "leading segments, the start, then the hole between";
        std::string error;
        fs::path joined = fixture.dir / "movie.mp4";
        ASSERT_TRUE(stream->join(joined, error)) << error;
        auto frames = Process::run({*Tools::ffprobe(), {"-v", "error", "-count_frames", "-select_streams", "v:0",
            "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", joined.string()}});
        // 30 s x 25 fps = 750. A frame lost or doubled where two runs meet would change this
        // count.
        EXPECT_EQ(std::stoi(frames.output), 750);
        auto subtitles = Process::run({*Tools::ffprobe(), {"-v", "error", "-select_streams", "s", "-show_entries",
            "stream=codec_name:stream_tags=language,handler_name:stream_disposition=forced", "-of", "compact=p=0", joined.string()}});
        // The language is the three-letter code from the last field of the track, not the "nl"
        // that stands beside its name. The forced flag and the name must survive the join as well.
        EXPECT_EQ(subtitles.output, "codec_name=mov_text|disposition:forced=1|tag:language=nld|tag:handler_name=Nederlands\n");
        auto decode = Process::run({ffmpeg(), {"-nostdin", "-v", "error", "-i", joined.string(), "-f", "null", "-"}});
        EXPECT_TRUE(decode.succeeded());
        // At this log level ffmpeg prints errors only, and it can exit with success after decoding
        // errors, so the exit status alone would not be enough.
        EXPECT_EQ(decode.error, "");
        // The segments are gone; the joined movie stays.
        for (const auto& entry : fs::directory_iterator(fixture.dir / "live")) {
            auto name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with("seg") || name == "init.mp4") << name;
        }
        // The first join used up the segments, so a second one has nothing to build from and must
        // report failure.
        EXPECT_FALSE(stream->join(fixture.dir / "again.mp4", error));
    }
}

TEST(LiveStream, AnEncoderThatAlwaysFailsEndsTheStreamWithItsError)
{
    Fixture fixture;
    auto stream = fixture.start(LiveStream::Container::mpegts, 0, [](LiveStream::Options& options) {
        // Replaces the fixture's callback. The input does not exist, so whichever run is started
        // exits before it can write a segment.
        options.encoderArguments = [](const LiveStream::Run&) {
            return std::vector<std::string>{"-nostdin", "-v", "error", "-i", "/nonexistent/movie.mkv", "-f", "null", "-"};
        };
    });
    ASSERT_TRUE(stream);
    auto held = fetch(*stream, "seg0.ts", 60s);
    EXPECT_FALSE(held);
    auto status = stream->status();
    ASSERT_TRUE(status.failure);
    // The message is the system's text for a missing file as ffmpeg printed it, so the failure
    // carries the encoder's own output.
    EXPECT_NE(status.failure->find("No such file or directory"), std::string::npos) << *status.failure;
    EXPECT_EQ(status.finished, 0);
}

// ffmpeg reads past an unreadable stretch (-err_detect ignore_err), in a run that starts before
// it or inside it: the stretch costs pictures, not segments, and the timeline stays on the grid.
TEST(LiveStream, AnUnreadableStretchOfTheSourceCostsPicturesNotTheTimeline)
{
    test::TempDir damaged;
    fs::path source = damaged / "damaged.ts";
    // A key frame every 25 frames is one per second, so decoding can pick up again soon after the
    // damaged part.
    auto made = Process::run({ffmpeg(), {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
        "testsrc2=size=320x240:rate=25:duration=20", "-f", "lavfi", "-i", "sine=duration=20", "-c:v", "mpeg4", "-g", "25",
        "-c:a", "mp2", source.string()}});
    ASSERT_TRUE(made.succeeded()) << made.error;
    {
        // Noise over the middle tenth of the file (seconds 9 to 11, about).
        std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
        auto size = static_cast<std::size_t>(fs::file_size(source));
        file.seekp(static_cast<std::streamoff>(size * 45 / 100));
        // A fixed seed gives the same bytes on each execution of the test. It must not be zero,
        // because the shifts and XORs below would then yield zeros forever.
        std::uint32_t noise = 2463534242u;
        // Starts at the offset that seekp was given, so the byte count and the file position stay
        // in step. Opening for both input and output keeps the rest of the file as it was.
        for (std::size_t at = size * 45 / 100; at < size * 55 / 100; ++at) {
            noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
            file.put(static_cast<char>(noise));
        }
    }
    Fixture fixture(source);
    auto stream = fixture.start(LiveStream::Container::mpegts);
    ASSERT_TRUE(stream);
    const int segments = stream->status().segments;
    // 20 s makes 10 segments; a slightly longer probed duration may add one.
    EXPECT_GE(segments, 10);
    auto zero = fetch(*stream, "seg0.ts");
    ASSERT_TRUE(zero);
    // A request inside the stretch starts a run there.
    auto inside = fetch(*stream, "seg5.ts");
    ASSERT_TRUE(inside);
    ASSERT_TRUE(settles(*stream));
    ASSERT_FALSE(stream->status().failure) << *stream->status().failure;
    EXPECT_EQ(stream->status().segments, segments) << "the movie did not end at the stretch";
    double start = firstTimes(zero->file).front();
    // Segment 4 (8 s to 10 s) runs into the noise, 5 starts within it, 6 comes after it, and 9
    // shows that no shift has built up by the end.
    for (int k : {4, 5, 6, 9}) {
        auto segment = fetch(*stream, "seg" + std::to_string(k) + ".ts");
        ASSERT_TRUE(segment);
        auto times = firstTimes(segment->file);
        ASSERT_FALSE(times.empty()) << k;
        // Segment 5 must start 10 s after segment 0. Pictures lost in the noise must not pull
        // later ones forward.
        EXPECT_NEAR(times.front() - start, 2.0 * k, 0.05) << k;
    }
    std::string error;
    fs::path joined = fixture.dir / "movie.mp4";
    ASSERT_TRUE(stream->join(joined, error)) << error;
    auto duration = Process::run({*Tools::ffprobe(), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
        joined.string()}});
    EXPECT_NEAR(std::stod(duration.output), 20.0, 0.1);
}

TEST(LiveStream, ReusesWhatAnEarlierStreamFinishedInItsFolder)
{
    Fixture fixture;
    {
        auto stream = fixture.start(LiveStream::Container::mpegts);
        for (const char* name : {"seg0.ts", "seg1.ts", "seg2.ts"})
            ASSERT_TRUE(fetch(*stream, name));
    }
    fixture.runs = 0;
    auto again = fixture.start(LiveStream::Container::mpegts, 0);
    ASSERT_TRUE(again);
    // Read before anything is fetched, so the count comes from the folder. It can be above 3, as
    // the first encoder may have been ahead of the requests.
    EXPECT_GE(again->status().finished, 3);
    auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(fetch(*again, "seg0.ts"));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s) << "answered from the disk";
    // The stream is let go before another one opens the same folder, so the two never work in it
    // together.
    again.reset();

    // Made from something else: nothing is kept.
    auto other = fixture.start(LiveStream::Container::mpegts, 0, [](LiveStream::Options& options) {
        // With "-version" ffmpeg prints its version and exits without making a segment, so a
        // finished count above zero could only come from old files. The changed identity must have
        // those removed at the start.
        options.identity = "another encoding";
        options.encoderArguments = [](const LiveStream::Run&) { return std::vector<std::string>{"-version"}; };
    });
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status().finished, 0);
    EXPECT_FALSE(fs::exists(fixture.dir / "live" / "seg0.ts"));
}
