// Scrub thumbnails: the interval rule, the manifest, frame lookup with its cache, and
// generating strips with the real ffmpeg (and stand-ins that fail).
#include "ArtworkTestSupport.h"

#include "artwork/Poster.h"
#include "artwork/Thumbnails.h"
#include "prepare/Tools.h"
#include "support/Image.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The duration is divided by 300, rounded to whole seconds with halves going up, then held at 5 or
// more. So 1650 / 300 = 5.5 gives 6, 1649 / 300 = 5.497 gives 5, and 7350 / 300 = 24.5 gives 25,
// where rounding halves to even would give 24. Zero and negative durations also end at 5.
TEST(ThumbnailsInterval, IsOneFrameIn300AtLeastEveryFiveSeconds)
{
    struct Case {
        double duration;
        double interval;
    };
    for (const Case& c : std::vector<Case>{
             {7200, 24}, {1500, 5}, {1650, 6}, {1649, 5}, {7350, 25}, {0, 5}, {-30, 5}, {36000, 120}})
        EXPECT_EQ(Thumbnails::intervalFor(c.duration), c.interval) << c.duration;
}

// The number is the time divided by the interval, rounded down, plus 1, then kept within 1 and the
// count: 47.99 / 24 gives 1, so frame 2, and 7200 / 24 gives 300, so 301 is cut back to 300. NaN
// and infinity have to be caught before the conversion to an integer, which C++ leaves undefined
// for them.
TEST(ThumbnailsFrames, NumberForATime)
{
    // Interval and count alone decide the number, so the folder is never read here.
    Thumbnails strip("/nowhere", 24, 300);
    struct Case {
        double at;
        std::int64_t frame;
    };
    for (const Case& c : std::vector<Case>{{0, 1}, {23.9, 1}, {24, 2}, {47.99, 2}, {7176, 300}, {7200, 300},
             {1e12, 300}, {-0.5, 1}, {-100, 1}, {NAN, 1}, {INFINITY, 300}})
        EXPECT_EQ(strip.frameNumber(c.at), c.frame) << c.at;
}

TEST(ThumbnailsManifest, ReadsOnlyUsableManifests)
{
    using Manifest = Thumbnails::Manifest;
    struct Case {
        const char* json;
        std::optional<Manifest> expected;
    };
    // Key order and extra keys do not matter, but both numbers must be present, above zero and of
    // JSON number type; "24" as a string is not converted. The count must also be whole and fit a
    // signed 64-bit integer, which 18446744073709551615 (2^64 - 1) does not. Empty or cut-off text
    // gives nullopt instead of an exception.
    for (const Case& c : std::vector<Case>{
             {R"({"interval":24,"count":300})", Manifest{24, 300}},
             {R"({"count":3,"interval":5.5})", Manifest{5.5, 3}},
             {R"({"interval":5,"count":1,"other":true})", Manifest{5, 1}},
             {R"({"interval":24,"count":0})", std::nullopt},
             {R"({"interval":24,"count":-3})", std::nullopt},
             {R"({"interval":-24,"count":300})", std::nullopt},
             {R"({"interval":0,"count":300})", std::nullopt},
             {R"({"interval":"24","count":300})", std::nullopt},
             {R"({"interval":24,"count":2.5})", std::nullopt},
             {R"({"interval":24})", std::nullopt},
             {R"({"interval":24,"count":18446744073709551615})", std::nullopt},
             {R"([24,300])", std::nullopt},
             {R"({"interval":24,"count":3)", std::nullopt},
             {"", std::nullopt},
         })
        EXPECT_EQ(Thumbnails::decodeManifest(c.json), c.expected) << c.json;
}

TEST(ThumbnailsManifest, IsWrittenCompactly)
{
    // The interval is a double, yet a whole one is written as 24 and not 24.0. The next check
    // shows that a fraction such as 5.5 survives the round trip.
    EXPECT_EQ(Thumbnails::encodeManifest({24, 300}), R"({"interval":24,"count":300})");
    EXPECT_EQ(Thumbnails::decodeManifest(Thumbnails::encodeManifest({5.5, 2})), (Thumbnails::Manifest{5.5, 2}));
}

TEST(ThumbnailsArguments, HardwareFirstThenWithoutAndToneMappedForHdr)
{
    const std::string chain(Poster::toneMapChain);
    // The two flags are HDR and hardware decoding. The two left out default to key frames only and
    // no help from the demuxer. Everything before -i applies to reading the input, so the order of
    // the list matters to ffmpeg and is compared exactly.
    EXPECT_THAT(Thumbnails::ffmpegArguments("/m/Film.mkv", "/c/Thumbs/k", 24, false, true),
        ElementsAre("-v", "error", "-hwaccel", "auto", "-thread_type", "slice", "-skip_frame", "nokey", "-i",
            "/m/Film.mkv", "-an", "-sn", "-vf", "fps=1/24,scale=480:-2", "-q:v", "6", "-y", "/c/Thumbs/k/%04d.jpg"));
    // The tone-map chain brings its own trailing comma, which is why it can be joined straight to
    // the scale filter.
    EXPECT_THAT(Thumbnails::ffmpegArguments("/m/Film.mkv", "/c/Thumbs/k", 5, true, false),
        ElementsAre("-v", "error", "-thread_type", "slice", "-skip_frame", "nokey", "-i", "/m/Film.mkv", "-an", "-sn",
            "-vf", "fps=1/5," + chain + "scale=480:-2", "-q:v", "6", "-y", "/c/Thumbs/k/%04d.jpg"));
    // Key frames left out by the demuxer; and every frame decoded, on the decoder's own threads.
    EXPECT_THAT(Thumbnails::ffmpegArguments("/m/Film.mp4", "/c/k", 5, false, true, true, true),
        ElementsAre("-v", "error", "-hwaccel", "auto", "-discard", "nokey", "-skip_frame", "nokey", "-i", "/m/Film.mp4",
            "-an", "-sn", "-vf", "fps=1/5,scale=480:-2", "-q:v", "6", "-y", "/c/k/%04d.jpg"));
    // With key frames only switched off, the last flag has no effect: neither -discard nor
    // -skip_frame appears.
    EXPECT_THAT(Thumbnails::ffmpegArguments("/m/Film.mp4", "/c/k", 5, false, false, false, true),
        ElementsAre("-v", "error", "-i", "/m/Film.mp4", "-an", "-sn", "-vf", "fps=1/5,scale=480:-2", "-q:v", "6", "-y",
            "/c/k/%04d.jpg"));
    // A "%" in the folder is not a frame-number pattern.
    EXPECT_EQ(Thumbnails::ffmpegArguments("/m/a.mkv", "/c/100%/k", 5, false, false).back(), "/c/100%%/k/%04d.jpg");
}

class ThumbnailsGenerate : public MainThreadTest {
protected:
    // A link of our own to `movie`, so each test has its own strip folder.
    fs::path linkTo(const fs::path& movie, const std::string& name)
    {
        // The name must be new within `dir`, because create_symlink throws when the path exists.
        fs::path link = dir / name;
        fs::create_symlink(movie, link);
        return link;
    }
    // Drives the coroutine on the test's scheduler until it ends, then flushes the logger so that
    // errors() and the log checks see every line the run wrote.
    std::shared_ptr<Thumbnails> generate(const fs::path& movie, const ToolPaths& tools = realTools())
    {
        auto strip = runToEnd(scheduler, Thumbnails::generate(tools, movie));
        logger().flush();
        return strip;
    }
    std::vector<std::string> errors() const
    {
        std::vector<std::string> found;
        // Searching backwards from position 0 can only match at the start, so this is a "starts
        // with" test.
        for (const auto& line : log.lines())
            if (line.rfind("error: ", 0) == 0)
                found.push_back(line);
        return found;
    }

    TempDir dir;
    LogCapture log;
};

TEST_F(ThumbnailsGenerate, MakesAStripWithItsManifest)
{
    fs::path movie = linkTo(Media::shortMovie(30), "Film.mp4");
    auto strip = generate(movie);
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->folder(), isolatedRoot() / "cache/Telvane/Thumbs" / Poster::sourceKey(movie));
    EXPECT_EQ(strip->folder(), Thumbnails::folder(movie));
    EXPECT_EQ(strip->interval(), 5);
    // 30 s is far below 1500 s, so the interval is the minimum of 5 and the strip has 30 / 5 = 6
    // frames, numbered from 0001 to 0006.
    EXPECT_EQ(strip->count(), 6);
    EXPECT_EQ(readFile(strip->folder() / "strip.json"), R"({"interval":5,"count":6})");
    EXPECT_TRUE(fs::exists(strip->folder() / "0001.jpg"));
    EXPECT_TRUE(fs::exists(strip->folder() / "0006.jpg"));
    // The whole seconds it took depend on the machine's load; the rest of the line does not.
    const auto lines = log.lines();
    // regex_match must cover the whole line, so extra text, or a full path in place of the file
    // name, would fail.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return std::regex_match(line, std::regex(R"(notice: thumbnails: 6 frames every 5 s in \d+ s for Film\.mp4)"));
    }));
    EXPECT_TRUE(errors().empty());

    // 12 / 5 rounds down to 2, so this is the third frame, 0003.jpg.
    auto frame = strip->image(12);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 480);
    EXPECT_EQ(frame->height(), 270);

    auto again = Thumbnails::existing(movie);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->interval(), 5);
    EXPECT_EQ(again->count(), 6);
}

TEST_F(ThumbnailsGenerate, LongMovieGetsAbout300Frames)
{
    auto strip = generate(linkTo(Media::longMovie(7200), "Long.mp4"));
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->interval(), 24);
    // 7200 / 24 is 300, but where the last key frames fall can move the total a little, so a
    // difference of 2 is accepted.
    EXPECT_NEAR(static_cast<double>(strip->count()), 300, 2);
}

TEST_F(ThumbnailsGenerate, WipesAnOldStripFirst)
{
    fs::path movie = linkTo(Media::shortMovie(30), "Film.mp4");
    const fs::path folder = Thumbnails::folder(movie);
    fs::create_directories(folder);
    // Number 99 lies outside the 1 to 6 that the new run writes, so overwriting files would leave
    // it behind. Only clearing the folder gets rid of it.
    std::ofstream(folder / "0099.jpg") << "old";
    std::ofstream(folder / "strip.json") << R"({"interval":5,"count":99})";
    auto strip = generate(movie);
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->count(), 6);
    EXPECT_FALSE(fs::exists(folder / "0099.jpg"));
}

TEST_F(ThumbnailsGenerate, ABrokenManifestLeadsToANewStrip)
{
    for (const std::string manifest : {R"({"interval":5,"count":0})", R"({"interval":-5,"count":6})", "{nope"}) {
        // A folder per round gives each movie link a new path, and so its own strip folder. The
        // manifest from one round cannot help the next.
        TempDir local;
        fs::path movie = local / "Film.mp4";
        fs::create_symlink(Media::shortMovie(30), movie);
        fs::create_directories(Thumbnails::folder(movie));
        std::ofstream(Thumbnails::folder(movie) / "strip.json") << manifest;

        std::shared_ptr<Thumbnails> strip = Thumbnails::existing(movie);
        EXPECT_FALSE(strip) << manifest;
        if (!strip)
            strip = generate(movie);
        ASSERT_TRUE(strip) << manifest;
        EXPECT_EQ(strip->count(), 6);
        EXPECT_TRUE(Thumbnails::existing(movie)) << manifest;
    }
    // A movie that does not exist gives an empty result, not an exception.
    EXPECT_FALSE(Thumbnails::existing(dir / "never-made.mp4"));
}

TEST_F(ThumbnailsGenerate, ToneMapsHdrBetweenFpsAndScale)
{
    RecordingTool recorder(dir / "tools", "ffmpeg", "exec '" + realFfmpeg().string() + "' \"$@\"");
    const ToolPaths tools{recorder.path(), realFfprobe()};
    // The two HDR transfer curves, PQ and HLG; both must lead to tone mapping.
    for (const std::string transfer : {"smpte2084", "arib-std-b67"}) {
        auto strip = generate(linkTo(Media::taggedHevc(transfer), transfer + ".mkv"), tools);
        ASSERT_TRUE(strip) << transfer;
        EXPECT_EQ(strip->count(), 2);
        EXPECT_TRUE(strip->image(0)) << transfer;
        // Recorded runs pile up over both rounds, so the last one belongs to the current movie.
        EXPECT_EQ(argumentAfter(recorder.runs().back(), "-vf"),
            "fps=1/5," + std::string(Poster::toneMapChain) + "scale=480:-2");
    }
}

TEST_F(ThumbnailsGenerate, RetriesWithoutHardwareDecoding)
{
    // Fails as soon as one argument is -hwaccel and otherwise runs the real ffmpeg, so the first
    // attempt fails and the second works.
    RecordingTool noHardware(dir / "tools", "ffmpeg",
        "for a in \"$@\"; do [ \"$a\" = -hwaccel ] && exit 1; done\nexec '" + realFfmpeg().string() + "' \"$@\"");
    const ToolPaths tools{noHardware.path(), realFfprobe()};
    fs::path movie = linkTo(Media::shortMovie(30), "Film.mp4");
    auto strip = generate(movie, tools);
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->count(), 6);
    EXPECT_THAT(errors(), ElementsAre("error: thumbnails: ffmpeg failed (hardware true)"));
    auto runs = noHardware.runs();
    ASSERT_EQ(runs.size(), 2u);
    // Whether the demuxer may leave packets out depends on how the movie was encoded, so the
    // expected value is probed from the movie. The two runs then differ in the hardware flag
    // alone; the retry still reads only key frames.
    const bool byIndex = Poster::probeBlocking(realTools(), movie).keyFramesByIndex;
    EXPECT_EQ(runs[0], Thumbnails::ffmpegArguments(movie, strip->folder(), 5, false, true, true, byIndex));
    EXPECT_EQ(runs[1], Thumbnails::ffmpegArguments(movie, strip->folder(), 5, false, false, true, byIndex));
}

TEST_F(ThumbnailsGenerate, TwoFailuresGiveNoStrip)
{
    RecordingTool failing(dir / "tools", "ffmpeg", "exit 1");
    const ToolPaths tools{failing.path(), realFfprobe()};
    fs::path movie = linkTo(Media::shortMovie(30), "Film.mp4");
    EXPECT_FALSE(generate(movie, tools));
    EXPECT_THAT(errors(), ElementsAre("error: thumbnails: ffmpeg failed (hardware true)",
                              "error: thumbnails: ffmpeg failed (hardware false)"));
    // Decoding every frame is not tried after failures: it is a fallback for too few key frames,
    // not for an ffmpeg that exits with an error.
    EXPECT_EQ(failing.runs().size(), 2u);
    EXPECT_FALSE(Thumbnails::existing(movie));
    EXPECT_FALSE(fs::exists(Thumbnails::folder(movie))) << "no empty folder is left";
}

TEST_F(ThumbnailsGenerate, NoFramesOrNoFfmpegGiveNoStrip)
{
    RecordingTool writesNothing(dir / "tools", "ffmpeg", "exit 0");
    {
        const ToolPaths tools{writesNothing.path(), realFfprobe()};
        fs::path movie = linkTo(Media::shortMovie(30), "Film.mp4");
        EXPECT_FALSE(generate(movie, tools));
        // Exit status 0 is not proof of a strip. A run that writes no frames yields none, but it
        // is not logged as an error either.
        EXPECT_TRUE(errors().empty());
        EXPECT_FALSE(fs::exists(Thumbnails::folder(movie))) << "no empty folder is left";
    }

    // Without an ffmpeg path the result is empty too. The link needs another name because Film.mp4
    // is already taken in `dir`.
    const ToolPaths none{std::nullopt, realFfprobe()};
    EXPECT_FALSE(generate(linkTo(Media::shortMovie(30), "Other.mp4"), none));
}

TEST_F(ThumbnailsGenerate, AMovieWithTooFewKeyFramesIsDecodedWhole)
{
    RecordingTool recorder(dir / "tools", "ffmpeg", "exec '" + realFfmpeg().string() + "' \"$@\"");
    const ToolPaths tools{recorder.path(), realFfprobe()};
    struct Case {
        std::string name;
        int seconds, keyFrameEvery;  // in frames, at 5 frames a second
        std::int64_t count;
        std::size_t runs;
    };
    // At 5 frames a second, 250 frames are 50 s, so a 10 s movie has a single key frame; 100
    // frames are 20 s, wider than the 5 s interval. Both need a second run. With 5 frames, a key
    // frame comes each second and one run is enough. The counts are the length divided by 5.
    const std::vector<Case> cases{
        {"one key frame in 10 s", 10, 250, 2, 2},  // key frames alone give ffmpeg nothing to write
        {"a key frame every 20 s", 60, 100, 12, 2},
        {"a key frame every second", 30, 5, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path movie = dir / (std::to_string(c.seconds) + "-" + std::to_string(c.keyFrameEvery) + ".mkv");
        // The -g option only limits the distance between key frames; scenecut=0 stops x264 from
        // adding more at scene changes, so the spacing is exactly the one in the table.
        Media::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=5:duration=" + std::to_string(c.seconds), "-c:v",
            "libx264", "-preset", "ultrafast", "-g", std::to_string(c.keyFrameEvery), "-x264-params", "scenecut=0",
            movie.string()});
        // The recorder is shared by all cases, so the runs of this one are counted as a
        // difference.
        const std::size_t before = recorder.runs().size();
        auto strip = generate(movie, tools);
        ASSERT_TRUE(strip);
        EXPECT_EQ(strip->count(), c.count);
        auto runs = recorder.runs();
        ASSERT_EQ(runs.size() - before, c.runs);
        if (c.runs == 2) {
            // The second run keeps hardware decoding on and drops the key-frame limit. Since the
            // first run did not fail, no error is logged for it, as the check after the loop
            // confirms.
            EXPECT_EQ(runs.back(), Thumbnails::ffmpegArguments(movie, strip->folder(), 5, false, true, false));
        }
    }
    EXPECT_TRUE(errors().empty());
}

// The faster command must make exactly the frames of the plain key-frame command. Leaving
// packets out in the MP4 demuxer shifts the times of the key frames of every stream with
// B-frames (x264 and x265, any pyramid, open or closed GOP: bench/strip-corpus.sh), so it is
// used exactly where there are none; an open GOP without B-frames keeps its times.
TEST_F(ThumbnailsGenerate, FasterKeyFrameReadingKeepsEveryFrameByteForByte)
{
    struct Case {
        std::string name;
        std::vector<std::string> codec;
        bool keyFramesByIndex;
    };
    // The ultrafast preset turns B-frames off in x264, hence true for plain.mp4. The pyramid.mp4
    // and hevc.mp4 cases name no B-frame count and get theirs from the encoder defaults.
    const std::vector<Case> cases{
        {"plain.mp4", {"libx264", "-preset", "ultrafast"}, true},
        {"bframes.mp4", {"libx264", "-bf", "3"}, false},
        {"opengop.mp4", {"libx264", "-bf", "3", "-x264-params", "open-gop=1"}, false},
        {"pyramid.mp4", {"libx264", "-x264-params", "b-pyramid=strict"}, false},
        {"hevc.mp4", {"libx265", "-x265-params", "log-level=error"}, false},
        {"hevc-opengop-nob.mp4", {"libx265", "-x265-params", "log-level=error:bframes=0:open-gop=1"}, true},
        {"bframes.mkv", {"libx264", "-bf", "3"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path movie = dir / c.name;
        // At 24 frames a second, -g 36 puts key frames at most 1.5 s apart, close enough for the
        // 12 s interval used below. The list ends with -c:v, so each codec list must begin with
        // the encoder name.
        std::vector<std::string> make{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=24:duration=61", "-g", "36",
            "-pix_fmt", "yuv420p", "-c:v"};
        make.insert(make.end(), c.codec.begin(), c.codec.end());
        make.push_back(movie.string());
        Media::ffmpeg(make);
        Poster::Probe info = Poster::probeBlocking(realTools(), movie);
        EXPECT_EQ(info.keyFramesByIndex, c.keyFramesByIndex);

        fs::path fast = dir / (c.name + "-fast"), plain = dir / (c.name + "-plain");
        fs::create_directories(fast);
        fs::create_directories(plain);
        // Where the probe says false, this command still differs from the plain one by its slice
        // threading, so that is compared as well.
        auto arguments = Thumbnails::ffmpegArguments(movie, fast, 12, false, false, true, info.keyFramesByIndex);
        ASSERT_EQ(Tools::run(realFfmpeg(), arguments).status, 0);
        // The plain command: -skip_frame nokey alone.
        arguments = Thumbnails::ffmpegArguments(movie, plain, 12, false, false, true, false);
        // Without -hwaccel the list starts "-v error -thread_type slice", so positions 2 and 3 are
        // the threading option and its value. The assertion below catches a change in that order.
        arguments.erase(arguments.begin() + 2, arguments.begin() + 4);
        ASSERT_EQ(arguments[2], "-skip_frame");
        ASSERT_EQ(Tools::run(realFfmpeg(), arguments).status, 0);

        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(plain))
            names.push_back(entry.path().filename().string());
        // 61 s at one frame every 12 s gives 5. Without this check, an empty folder would let the
        // comparison below pass.
        EXPECT_EQ(names.size(), 5u);
        for (const auto& name : names)
            EXPECT_EQ(readFile(fast / name), readFile(plain / name)) << name;
        // The loop only looks up names from the plain folder, so an extra frame in the fast one
        // would show only in this count.
        EXPECT_EQ(std::distance(fs::directory_iterator(fast), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(names.size()));
    }
}

TEST_F(ThumbnailsGenerate, CancellingStopsFfmpegWithoutCallingItAFailure)
{
    // With exec, sleep takes the place of the shell, so stopping the process stops the sleep
    // itself and leaves no child behind.
    RecordingTool slow(dir / "tools", "ffmpeg", "exec sleep 60");
    const ToolPaths tools{slow.path(), realFfprobe()};
    fs::path movie = linkTo(Media::shortMovie(30), "Film.mp4");

    bool cancelled = false, done = false;
    // Everything is passed as a parameter and nothing captured: parameters are copied into the
    // coroutine frame, while captures would stay in the lambda object. The done flag is set on
    // both paths, so the wait below ends even if no cancellation arrives.
    auto body = [](ToolPaths given, fs::path source, bool* cancelledOut, bool* doneOut) -> Task<void> {
        try {
            auto strip = co_await Thumbnails::generate(given, source);
        } catch (const CancellationError&) {
            *cancelledOut = true;
        }
        *doneOut = true;
    };
    TaskHandle handle = spawn(body(tools, movie, &cancelled, &done));
    // The stand-in posts nothing when it starts, so look now and then.
    for (int i = 0; i < 300 && slow.runs().empty(); ++i)
        scheduler.runUntil([&] { return !slow.runs().empty(); }, 0.1);
    // The process must be running before the cancel, or this would only cover a task stopped
    // before ffmpeg began.
    ASSERT_EQ(slow.runs().size(), 1u);
    handle.cancel();
    // The 30 s limit is shorter than the 60 s sleep, so finishing in time means the process was
    // stopped and did not simply run out.
    ASSERT_TRUE(scheduler.runUntil([&] { return done; }, 30));
    logger().flush();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(errors().empty());
    // Still one run: a cancel must not set off the retry without hardware.
    EXPECT_EQ(slow.runs().size(), 1u);
    EXPECT_FALSE(fs::exists(Thumbnails::folder(movie)));
}

TEST_F(ThumbnailsGenerate, WorksInACacheFolderWithAPercentSign)
{
    fs::path cache = dir / "100% cache";
    fs::create_directories(cache);
    // The variable must already be set, because a std::string cannot be built from a null pointer.
    const std::string previous = std::getenv("XDG_CACHE_HOME");
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    auto strip = generate(linkTo(Media::shortMovie(30), "Film.mp4"));
    ::setenv("XDG_CACHE_HOME", previous.c_str(), 1);
    // The old cache folder is restored before this check, since a failing ASSERT leaves the test
    // at once and later tests would otherwise inherit the changed variable.
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->count(), 6);
    EXPECT_TRUE(fs::exists(strip->folder() / "0006.jpg"));
}

class ThumbnailsImage : public MainThreadTest {
protected:
    // Frame 1 is 48 wide and frame 2 is 64, so the width tells which was loaded. Frame 3 is a copy
    // of frame 2 and can be told apart only by object. No manifest is needed, as the tests pass
    // interval and count to the constructor.
    ThumbnailsImage()
    {
        Media::ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=48x32", "-frames:v", "1", (dir / "0001.jpg").string()});
        Media::ffmpeg({"-f", "lavfi", "-i", "color=c=blue:size=64x32", "-frames:v", "1", (dir / "0002.jpg").string()});
        fs::copy_file(dir / "0002.jpg", dir / "0003.jpg");
    }
    TempDir dir;
};

TEST_F(ThumbnailsImage, LoadsTheFrameOfATime)
{
    Thumbnails strip(dir.path(), 24, 3);
    auto first = strip.image(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), 48);
    // These compare the image objects, not their pixels: times within one frame must return the
    // very image loaded first.
    EXPECT_EQ(strip.image(23.9), first);
    EXPECT_EQ(strip.image(-5), first);
    auto second = strip.image(24);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->width(), 64);
    // 1000 / 24 goes past the end and is cut back to frame 3. Its file has the same bytes as frame
    // 2, yet it is another object, so images are kept by frame number and not by content.
    EXPECT_NE(strip.image(1000), second);
    EXPECT_EQ(strip.image(1000), strip.image(48));
}

TEST_F(ThumbnailsImage, KeepsWhatItLoadedButNotWhatFailed)
{
    Thumbnails strip(dir.path(), 5, 5);
    auto first = strip.image(1);
    ASSERT_TRUE(first);
    fs::remove(dir / "0001.jpg");
    // Times 1 and 2 both fall in frame 1, whose file is now gone, so this image can only come from
    // the cache.
    EXPECT_EQ(strip.image(2), first);

    EXPECT_FALSE(strip.image(21));  // 0005.jpg is missing
    std::ofstream(dir / "0004.jpg") << "not a picture";
    // 16 / 5 rounds down to 3, so this reads 0004.jpg; a file that cannot be decoded gives no
    // image and no exception.
    EXPECT_FALSE(strip.image(16));
    fs::copy_file(dir / "0002.jpg", dir / "0005.jpg");
    // The earlier miss for frame 5 was not remembered, so the file is tried again and found.
    EXPECT_TRUE(strip.image(21));
}

}  // namespace
}  // namespace telvane::test
