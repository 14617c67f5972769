// Poster frames: the source key, the probe and its cache, grabbing and capturing with the
// real ffmpeg on generated movies, and stand-in tools for the failures.
#include "ArtworkTestSupport.h"

#include "artwork/Poster.h"
#include "prepare/MediaProbe.h"
#include "support/HeldFile.h"
#include "support/Image.h"

#include <gmock/gmock.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <thread>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks Poster from the path of a movie to the picture on disk: the key that names the poster
// file, the choice of time and filter, the ffprobe answer and its cache, and the ffmpeg runs
// themselves. Pure functions are checked with tables of cases, the rest with real tools on
// generated movies or with scripts that record or fail. Probe answers stay cached per path for the
// whole process, so many tests link a shared movie into their own temporary folder to get a fresh
// cache entry and poster file. PosterCapture records each ffmpeg run, and its tests read the time
// and filter from the arguments.
std::vector<fs::path> filesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path().filename());
    return files;
}

TEST(PosterKey, IsTheStartOfTheSha256OfTheNormalPath)
{
    // The key is 24 hex digits, the first 12 of the 32 bytes of the hash. It names files that
    // outlive a run, so a changed key would leave saved posters unfound.
    EXPECT_EQ(Poster::sourceKey("/movies/Film.mkv"), "113581e4fc0f8dbd970456b3");
    EXPECT_EQ(Poster::sourceKey("/movies/a b/Ünïcode film.mkv"), "f9a6360080e2e5d24395cab0");
    EXPECT_TRUE(std::regex_match(Poster::sourceKey("/x"), std::regex("[0-9a-f]{24}")));
}

TEST(PosterKey, DotSegmentsGiveTheSameKeyAndALinkAnother)
{
    TempDir dir;
    dir.write("real/Film.mkv", "movie");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const std::string key = Poster::sourceKey(dir / "real/Film.mkv");
    EXPECT_EQ(Poster::sourceKey(dir.path() / "real/./Film.mkv"), key);
    // Neither `other` nor `real/sub` exists, so the dots have to be resolved in the text of the
    // path, whatever is on disk.
    EXPECT_EQ(Poster::sourceKey(dir.path() / "other/../real/Film.mkv"), key);
    EXPECT_EQ(Poster::sourceKey(dir.path() / "./real/sub/.././Film.mkv"), key);
    // Links are not followed: the same file under a linked path has its own key. The tests below
    // rely on this to get a poster and a probe of their own.
    EXPECT_NE(Poster::sourceKey(dir / "link/Film.mkv"), key);
}

TEST(PosterKey, NamesThePosterFileInTheCacheFolder)
{
    const fs::path expectedFolder = isolatedRoot() / "cache" / "Telvane" / "Posters";
    EXPECT_EQ(Poster::folder(), expectedFolder);
    // The folder has to exist once folder() has been asked for it.
    EXPECT_TRUE(fs::is_directory(expectedFolder));
    EXPECT_EQ(Poster::url("/movies/Film.mkv"), expectedFolder / "113581e4fc0f8dbd970456b3.jpg");
}

TEST(PosterTime, FollowsTheFiveSecondRule)
{
    struct Case {
        std::optional<double> at;
        double duration;
        double expected;
    };
    // A time of 5 s or more is used as it is. Anything else (none, below 5, NaN) falls back to 8%
    // of the duration, at most 300 s: 3600 gives 288, 1500 gives 120, and 7200 would give 576 and
    // is cut to 300. An unknown duration, written as 0, gives 60.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, 3600, 288},
             {3, 3600, 288},
             {std::nullopt, 7200, 300},
             {std::nullopt, 1500, 120},
             {std::nullopt, 0, 60},
             {4.99, 3600, 288},
             {5, 3600, 5},
             {754.6, 7200, 754.6},
             {-10, 0, 60},
             {NAN, 3600, 288},
         })
        EXPECT_DOUBLE_EQ(Poster::captureTime(c.at, c.duration), c.expected)
            << (c.at ? std::to_string(*c.at) : "none") << " of " << c.duration;
}

TEST(PosterTime, FormatsSeeksAndLogSeconds)
{
    EXPECT_EQ(Poster::seekArgument(-3), "0.00");
    // Rounded to two decimals this could print as -0.00, so negative values must become zero
    // before formatting.
    EXPECT_EQ(Poster::seekArgument(-0.001), "0.00");
    EXPECT_EQ(Poster::seekArgument(NAN), "0.00");
    EXPECT_EQ(Poster::seekArgument(288), "288.00");
    EXPECT_EQ(Poster::seekArgument(754.6), "754.60");
    EXPECT_EQ(Poster::seekArgument(1.239), "1.24");
    EXPECT_EQ(Poster::wholeSeconds(754.6), "754");
    // Log seconds are cut, not rounded, unlike the seek argument, which turns 1.239 into 1.24.
    EXPECT_EQ(Poster::wholeSeconds(299.999), "299");
    EXPECT_EQ(Poster::wholeSeconds(0.4), "0");
}

TEST(PosterProbe, ReadsFfprobeAnswers)
{
    struct Case {
        const char* json;
        Poster::Probe expected;
    };
    // The expected values are the duration, whether the transfer is PQ or HLG, and a third flag
    // that is true only for has_b_frames 0 in the mov/mp4 family. Only the first stream counts, so
    // bt709 followed by smpte2084 is not HDR. The duration must be a string that is a finite
    // number as a whole: "12.5 s", "N/A" and "nan" all give 0.
    for (const Case& c : std::vector<Case>{
             {R"({"streams":[{"color_transfer":"smpte2084"}],"format":{"duration":"7200.000000"}})", {7200, true}},
             {R"({"format":{"duration":"12.5"},"streams":[{"color_transfer":"arib-std-b67"}]})", {12.5, true}},
             {R"({"streams":[{"color_transfer":"bt709"}],"format":{"duration":"60"}})", {60, false}},
             {R"({"streams":[{"has_b_frames":0}],"format":{"duration":"60","format_name":"mov,mp4,m4a,3gp,3g2,mj2"}})",
                 {60, false, true}},
             {R"({"streams":[{"has_b_frames":2}],"format":{"duration":"60","format_name":"mov,mp4,m4a,3gp,3g2,mj2"}})",
                 {60, false, false}},
             {R"({"streams":[{"has_b_frames":0}],"format":{"duration":"60","format_name":"matroska,webm"}})",
                 {60, false, false}},
             {R"({"streams":[{}],"format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2"}})", {0, false, false}},
             {R"({"streams":[{}],"format":{}})", {0, false}},
             {R"({"streams":[],"format":{"duration":"N/A"}})", {0, false}},
             {R"({"programs":[],"streams":null})", {0, false}},
             {R"({"streams":[{"color_transfer":"bt709"},{"color_transfer":"smpte2084"}]})", {0, false}},
             {R"({"format":{"duration":"12.5 s"}})", {0, false}},
             {R"({"format":{"duration":"nan"}})", {0, false}},
             // A member of the wrong type makes the whole answer unreadable.
             {R"({"streams":[{"color_transfer":"smpte2084"}],"format":{"duration":7200}})", {0, false}},
             {R"({"streams":{"color_transfer":"smpte2084"},"format":{"duration":"10"}})", {0, false}},
             {R"([{"format":{"duration":"10"}}])", {0, false}},
             {"not json", {0, false}},
             {"", {0, false}},
         })
        EXPECT_EQ(Poster::readProbeAnswer(c.json), c.expected) << c.json;
}

TEST(PosterProbe, AsksTheRealFfprobe)
{
    auto pq = Poster::probeBlocking(realTools(), Media::taggedHevc("smpte2084"));
    // Some slack is allowed, because the duration is read from an encoded file and not from the 12
    // s that were asked for.
    EXPECT_NEAR(pq.duration, 12, 0.5);
    EXPECT_TRUE(pq.isHDR);
    EXPECT_TRUE(Poster::probeBlocking(realTools(), Media::taggedHevc("arib-std-b67")).isHDR);
    EXPECT_FALSE(Poster::probeBlocking(realTools(), Media::taggedHevc("bt709")).isHDR);
    // The ultrafast preset makes no B-frames and the file is an MP4, so the third flag is true;
    // the Matroska movie has neither a duration nor that flag.
    EXPECT_EQ(Poster::probeBlocking(realTools(), Media::longMovie(3600)), (Poster::Probe{3600, false, true}));
    EXPECT_EQ(Poster::probeBlocking(realTools(), Media::movieWithoutDuration()), (Poster::Probe{0, false}));
}

// What the preparer's full probe hands on is what the poster's own probe would have found.
TEST(PosterProbe, ThePreparersProbeSaysTheSame)
{
    for (const fs::path& movie : {Media::taggedHevc("smpte2084"), Media::taggedHevc("arib-std-b67"),
             Media::taggedHevc("bt709"), Media::longMovie(3600), Media::movieWithoutDuration(), Media::shortMovie(30)}) {
        SCOPED_TRACE(movie.filename().string());
        auto info = MediaProbe::probe(movie, realFfprobe());
        // The two sides take different ways, one through MediaProbe and one through the poster's
        // own ffprobe call, so a change to either must keep them equal.
        EXPECT_EQ(Poster::probeOf(info), Poster::probeBlocking(realTools(), movie));
    }
    // The first video stream counts, as ffprobe's v:0 (a cover picture too); no video: no HDR.
    MediaInfo info;
    info.container = "mov,mp4,m4a,3gp,3g2,mj2";
    info.duration = 60;
    using Kind = MediaInfo::Stream::Kind;
    // The audio stream comes first to show that it is skipped. The first video has PQ and no
    // reordering, the second has the opposite of both, so the result tells which one was read.
    info.streams = {{.kind = Kind::audio}, {.kind = Kind::video, .colorTransfer = "smpte2084", .reorderDepth = 0},
        {.kind = Kind::video, .colorTransfer = "bt709", .reorderDepth = 2}};
    EXPECT_EQ(Poster::probeOf(info), (Poster::Probe{60, true, true}));
    // Removes the PQ video, so the bt709 one with reorder depth 2 is now the first and both flags
    // turn false.
    info.streams.erase(info.streams.begin() + 1);
    EXPECT_EQ(Poster::probeOf(info), (Poster::Probe{60, false, false}));
    // Leaves just the audio stream. The container is still of the mov family, yet without video
    // the third flag is false.
    info.streams.resize(1);
    EXPECT_EQ(Poster::probeOf(info), (Poster::Probe{60, false, false}));
}

TEST(PosterProbe, WithoutFfprobeGivesNothingAndKeepsNothing)
{
    TempDir dir;
    // A link in a new folder is a path that no other test has probed, so the cache starts without
    // an entry for it.
    fs::create_symlink(Media::longMovie(3600), dir / "movie.mp4");
    const ToolPaths noProbe{realFfmpeg(), std::nullopt};
    EXPECT_EQ(Poster::probeBlocking(noProbe, dir / "movie.mp4"), (Poster::Probe{0, false}));
    // The real duration shows that the empty answer from the call without ffprobe was not cached.
    EXPECT_EQ(Poster::probeBlocking(realTools(), dir / "movie.mp4"), (Poster::Probe{3600, false, true}));
}

TEST(PosterProbe, KeepsAFailedAnswerForTheRun)
{
    TempDir dir;
    fs::create_symlink(Media::longMovie(3600), dir / "movie.mp4");
    // Prints something unreadable and fails, while its log shows how often it was started.
    RecordingTool brokenProbe(dir / "tools", "ffprobe", "echo 'garbage'; exit 1");
    const ToolPaths broken{realFfmpeg(), brokenProbe.path()};
    EXPECT_EQ(Poster::probeBlocking(broken, dir / "movie.mp4"), (Poster::Probe{0, false}));
    // The path is spelled differently but is the same after the dots are removed, so it finds the
    // same entry.
    EXPECT_EQ(Poster::probeBlocking(broken, dir.path() / "./movie.mp4"), (Poster::Probe{0, false}));
    // Even working tools get the failed answer now. A broken or unreadable movie is thus not
    // probed again for each poster, unlike a missing ffprobe or a stopped probe, which leave no
    // entry.
    EXPECT_EQ(Poster::probeBlocking(realTools(), dir / "movie.mp4"), (Poster::Probe{0, false}));
    ASSERT_EQ(brokenProbe.runs().size(), 1u);
    EXPECT_THAT(brokenProbe.runs()[0], ElementsAre("-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=color_transfer,has_b_frames:format=duration,format_name", "-of", "json",
                                           (dir / "movie.mp4").string()));
}

TEST(PosterProbe, AStoppedProbeIsNotKept)
{
    TempDir dir;
    fs::create_symlink(Media::longMovie(3600), dir / "movie.mp4");
    std::stop_source stop;
    // Stopping before the call makes the outcome certain, with no race against a quick ffprobe.
    stop.request_stop();
    EXPECT_EQ(Poster::probeBlocking(realTools(), dir / "movie.mp4", stop.get_token()), (Poster::Probe{0, false}));
    // A stop says nothing about the movie, so the next call has to probe again and find the real
    // duration.
    EXPECT_EQ(Poster::probeBlocking(realTools(), dir / "movie.mp4"), (Poster::Probe{3600, false, true}));
}

// Gives each test a folder of its own and an ffmpeg that logs its arguments before handing over to
// the real one, so both the command line and the picture it makes can be checked. The members
// depend on each other in the order declared: the recorder writes its script into `dir`, and
// `tools` takes the recorder's path.
class PosterCapture : public MainThreadTest {
protected:
    PosterCapture() : recorder(dir / "tools", "ffmpeg", "exec '" + realFfmpeg().string() + "' \"$@\""), tools{recorder.path(), realFfprobe()} {}

    // Captures `movie` (through a link of our own, so each test has its own poster) and
    // returns the -ss of the one ffmpeg run.
    std::string captureAt(const fs::path& movie, std::optional<double> at, const std::string& name = "movie.mp4")
    {
        fs::path link = dir / name;
        // A name used again within a test keeps its link, and with it the same poster file and the
        // cached probe.
        if (!fs::exists(link))
            fs::create_symlink(movie, link);
        size_t before = recorder.runs().size();
        EXPECT_TRUE(runToEnd(scheduler, Poster::captureFromSource(tools, link, at)));
        auto runs = recorder.runs();
        // One more run than before shows that a capture starts ffmpeg exactly once, with no second
        // attempt.
        EXPECT_EQ(runs.size(), before + 1);
        // A failed EXPECT does not stop the test, and back() on an empty list would be undefined.
        return runs.empty() ? "" : argumentAfter(runs.back(), "-ss");
    }

    TempDir dir;
    RecordingTool recorder;
    ToolPaths tools;
    LogCapture log;
};

TEST_F(PosterCapture, PicksItsTimeFromTheDuration)
{
    EXPECT_EQ(captureAt(Media::longMovie(3600), std::nullopt, "hour.mp4"), "288.00");
    EXPECT_EQ(captureAt(Media::longMovie(3600), 3, "hour.mp4"), "288.00");
    EXPECT_EQ(captureAt(Media::longMovie(3600), 4.99, "hour.mp4"), "288.00");
    EXPECT_EQ(captureAt(Media::longMovie(3600), 5, "hour.mp4"), "5.00");
    EXPECT_EQ(captureAt(Media::longMovie(7200), std::nullopt, "two-hours.mp4"), "300.00");
    EXPECT_EQ(captureAt(Media::longMovie(7200), 754.6, "two-hours.mp4"), "754.60");
    // Without a duration the time is 60 s, which still lies inside this 70 s movie, so a frame can
    // be written.
    EXPECT_EQ(captureAt(Media::movieWithoutDuration(), std::nullopt, "unknown.mkv"), "60.00");

    logger().flush();
    EXPECT_TRUE(log.contains("notice: poster (ffmpeg): frame at 288s saved for hour.mp4"));
    EXPECT_TRUE(log.contains("notice: poster (ffmpeg): frame at 5s saved for hour.mp4"));
    // The seek was 754.60, but the log names the whole second.
    EXPECT_TRUE(log.contains("notice: poster (ffmpeg): frame at 754s saved for two-hours.mp4"));
    EXPECT_TRUE(log.contains("notice: poster (ffmpeg): frame at 60s saved for unknown.mkv"));
}

TEST_F(PosterCapture, WritesA1280PixelPosterAndLeavesNoTemporaryFile)
{
    captureAt(Media::longMovie(3600), std::nullopt);
    auto poster = Image::load(Poster::url(dir / "movie.mp4"));
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width(), 1280);
    // Scaling 64x36 to a width of 1280 multiplies both sides by 20; the -2 in the filter keeps the
    // shape and makes the height an even number.
    EXPECT_EQ(poster->height(), 720);
    for (const auto& name : filesIn(Poster::folder()))
        EXPECT_THAT(name.string(), Not(HasSubstr(".part")));

    // With -ss before -i ffmpeg seeks in the input instead of decoding everything up to that time.
    // The temporary name has to end in .jpg, because ffmpeg picks the output format from the
    // extension.
    auto run = recorder.runs().back();
    EXPECT_THAT(run, ElementsAre("-v", "error", "-ss", "288.00", "-i", (dir / "movie.mp4").string(), "-an", "-sn",
                         "-frames:v", "1", "-vf", "scale=1280:-2:flags=lanczos,format=yuvj420p", "-q:v", "3", "-y",
                         ::testing::EndsWith(".part.jpg")));
}

TEST_F(PosterCapture, ToneMapsPqAndHlgButNotSdr)
{
    const std::string chain(Poster::toneMapChain);
    for (const std::string transfer : {"smpte2084", "arib-std-b67", "bt709"}) {
        // A time of 6 s is above the five-second limit and inside the 12 s movie, so it is used
        // unchanged for all three.
        captureAt(Media::taggedHevc(transfer), 6, transfer + ".mkv");
        std::string filter = argumentAfter(recorder.runs().back(), "-vf");
        if (transfer == "bt709")
            EXPECT_EQ(filter, "scale=1280:-2:flags=lanczos,format=yuvj420p");
        else
            EXPECT_EQ(filter, chain + "scale=1280:-2:flags=lanczos,format=yuvj420p") << transfer;
        auto poster = Image::load(Poster::url(dir / (transfer + ".mkv")));
        // Loading the picture shows that the real ffmpeg accepts the whole filter chain, which
        // comparing the text alone would not.
        ASSERT_TRUE(poster) << transfer;
        EXPECT_EQ(poster->width(), 1280);
    }
}

// A probe handed in (the preparer's, or one remembered for the movie) stands for the poster's
// own: no ffprobe runs, and its duration and transfer decide the time and the filter.
TEST_F(PosterCapture, AHandedInProbeRunsNoFfprobe)
{
    // A probe that would fail if started; its log is checked after all the calls that must do
    // without it.
    RecordingTool probe(dir / "probe", "ffprobe", "exit 1");
    const ToolPaths recorded{recorder.path(), probe.path()};
    const std::string chain(Poster::toneMapChain);
    // An SDR movie said to be HDR and 100 s long: the handed-in answer is what counts.
    fs::path movie = dir / "handed.mkv";
    fs::create_symlink(Media::taggedHevc("bt709"), movie);
    EXPECT_TRUE(runToEnd(scheduler, Poster::captureFromSource(recorded, movie, std::nullopt, Poster::Probe{100, true})));
    // 8% of the 100 s handed in. The movie's real 12 s would have given 0.96.
    EXPECT_EQ(argumentAfter(recorder.runs().back(), "-ss"), "8.00");
    EXPECT_EQ(argumentAfter(recorder.runs().back(), "-vf"), chain + "scale=1280:-2:flags=lanczos,format=yuvj420p");
    // With a time of its own the duration is not needed, the transfer still is.
    EXPECT_TRUE(runToEnd(scheduler, Poster::captureFromSource(recorded, movie, 6, Poster::Probe{0, false})));
    // The answer handed in with this call wins over the HDR one handed in for the same movie just
    // before.
    EXPECT_EQ(argumentAfter(recorder.runs().back(), "-vf"), "scale=1280:-2:flags=lanczos,format=yuvj420p");

    fs::path remembered = dir / "remembered.mp4";
    fs::create_symlink(Media::longMovie(7200), remembered);
    // The extra dot shows that remember() files the answer under the normal path, where the
    // capture below looks it up.
    Poster::remember(dir.path() / "." / "remembered.mp4", {7200, false});
    EXPECT_TRUE(runToEnd(scheduler, Poster::captureFromSource(recorded, remembered, std::nullopt)));
    // 7200 s reaches the 300 s limit; without the remembered duration the time would have been
    // 60.00.
    EXPECT_EQ(argumentAfter(recorder.runs().back(), "-ss"), "300.00");
    // grab() has no parameter for a probe, so it must find the remembered one by itself.
    EXPECT_TRUE(runToEnd(scheduler, Poster::grab(recorded, remembered, 10, 320, 5, dir / "frame.jpg")));
    EXPECT_TRUE(probe.runs().empty());

    // A movie nobody probed yet is probed here, once.
    fs::path own = dir / "own.mp4";
    fs::create_symlink(Media::longMovie(3600), own);
    EXPECT_TRUE(runToEnd(scheduler, Poster::captureFromSource(tools, own, std::nullopt)));
    // 288.00 can only come from a probed duration of 3600, since an unknown one gives 60.00.
    EXPECT_EQ(argumentAfter(recorder.runs().back(), "-ss"), "288.00");
}

TEST_F(PosterCapture, GrabClampsANegativeTime)
{
    fs::path to = dir / "frame.jpg";
    // The arguments after the tools and the movie are the time, the width, the JPEG quality and
    // the target file.
    EXPECT_TRUE(runToEnd(scheduler, Poster::grab(tools, Media::longMovie(3600), -12.5, 320, 5, to)));
    auto run = recorder.runs().back();
    EXPECT_EQ(argumentAfter(run, "-ss"), "0.00");
    EXPECT_EQ(argumentAfter(run, "-q:v"), "5");
    EXPECT_EQ(argumentAfter(run, "-vf"), "scale=320:-2:flags=lanczos,format=yuvj420p");
    auto frame = Image::load(to);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 320);
}

TEST_F(PosterCapture, GrabPastTheEndWritesNothingAndFails)
{
    // The time lies far behind the 10 s of the movie. ffmpeg can end without an error although it
    // wrote no frame, so its exit status alone does not tell success.
    EXPECT_FALSE(runToEnd(scheduler, Poster::grab(tools, Media::shortMovie(10), 500, 320, 3, dir / "none.jpg")));
    EXPECT_FALSE(fs::exists(dir / "none.jpg"));
}

TEST_F(PosterCapture, AFailingFfmpegKeepsThePreviousPoster)
{
    captureAt(Media::longMovie(3600), 10);
    // Kept as bytes, to show later that the failed attempts did not touch the file.
    const std::string before = readFile(Poster::url(dir / "movie.mp4"));
    ASSERT_FALSE(before.empty());

    RecordingTool failing(dir / "failing", "ffmpeg", "echo 'no' >&2; exit 1");
    // ffprobe still works here, so the failure can only come from ffmpeg.
    const ToolPaths broken{failing.path(), realFfprobe()};
    EXPECT_FALSE(runToEnd(scheduler, Poster::captureFromSource(broken, dir / "movie.mp4", 20)));
    const ToolPaths none{std::nullopt, realFfprobe()};
    EXPECT_FALSE(runToEnd(scheduler, Poster::captureFromSource(none, dir / "movie.mp4", 20)));
    EXPECT_FALSE(runToEnd(scheduler, Poster::grab(none, dir / "movie.mp4", 20, 320, 3, dir / "x.jpg")));
    // Only the first of the three attempts reached the script; the other two had no ffmpeg to
    // start.
    EXPECT_EQ(failing.runs().size(), 1u);
    // A capture writes to a temporary file and replaces the poster only at the end, so the old one
    // survives a failure unchanged.
    EXPECT_EQ(readFile(Poster::url(dir / "movie.mp4")), before);
    for (const auto& name : filesIn(Poster::folder()))
        EXPECT_THAT(name.string(), Not(HasSubstr(".part")));
}

TEST_F(PosterCapture, LeftoversOfKilledCapturesGoButARunningOnesStays)
{
    // A plain file that nobody holds, as a capture leaves it when its process is killed.
    const fs::path stale = Poster::folder() / "0123456789abcdef01234567.4242-0.part.jpg";
    std::ofstream(stale) << "half a frame";
    // This one stays held while `running` lives, which is how the cleaning tells a capture at work
    // from a leftover.
    std::optional<HeldFile> running = HeldFile::create(Poster::folder() / "fedcba9876543210fedcba98.99-0.part.jpg");
    ASSERT_TRUE(running);
    // A capture of a different movie is enough to start the cleaning, as neither name belongs to
    // this one.
    captureAt(Media::longMovie(3600), 10);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(running->path()));
    // Removed by hand, because other tests in this process expect no .part file in the shared
    // folder.
    fs::remove(running->path());
}

TEST_F(PosterCapture, AFailedMoveLeavesNoTemporaryFile)
{
    TempDir local;
    fs::create_symlink(Media::longMovie(3600), local / "blocked.mp4");
    // A folder where the poster should go makes the final rename fail.
    fs::create_directories(Poster::url(local / "blocked.mp4") / "inside");
    // ffmpeg succeeds here and the failure comes at the rename, after the temporary file is
    // complete, so the capture has to delete it on this path too.
    EXPECT_FALSE(runToEnd(scheduler, Poster::captureFromSource(tools, local / "blocked.mp4", 10)));
    for (const auto& name : filesIn(Poster::folder()))
        EXPECT_THAT(name.string(), Not(HasSubstr(".part")));
    // The poster folder is shared by the whole process, so the blocking folder must not stay
    // behind.
    fs::remove_all(Poster::url(local / "blocked.mp4"));
}

// Several windows capture at once: the probe cache is shared by every worker thread.
TEST(PosterConcurrency, CapturesFromManyThreadsAgreeOnTheProbes)
{
    TempDir dir;
    std::vector<fs::path> movies;
    for (int i = 0; i < 4; ++i) {
        movies.push_back(dir / ("movie" + std::to_string(i) + ".mp4"));
        // Even numbers are two hours long and odd ones one hour, so a probe that ended up with the
        // wrong movie shows in its duration.
        fs::create_symlink(i % 2 ? Media::longMovie(3600) : Media::longMovie(7200), movies.back());
    }
    // Twelve threads for four movies, so three at a time compete for the same probe entry and the
    // same poster file.
    constexpr int threads = 12;
    std::vector<int> captured(threads);  // not vector<bool>: its bits share words between threads
    std::vector<Poster::Probe> probes(threads);
    {
        // A jthread joins when it is destroyed, so the end of this block waits for all workers
        // before the results are read. Each worker writes only to its own element, which needs no
        // lock.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                const fs::path& movie = movies[t % movies.size()];
                captured[t] = Poster::captureFromSourceBlocking(realTools(), movie, std::nullopt);
                probes[t] = Poster::probeBlocking(realTools(), movie);
            });
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_TRUE(captured[t]) << t;
        // The number of movies is even, so thread and movie have the same parity: thread 5 takes
        // movie 1 and expects 3600.
        EXPECT_EQ(probes[t].duration, t % 2 ? 3600 : 7200) << t;
    }
    // Each poster was replaced by several threads and must still be one whole picture, not a mix
    // of their writes.
    for (const auto& movie : movies)
        EXPECT_TRUE(Image::load(Poster::url(movie))) << movie;
    for (const auto& name : filesIn(Poster::folder()))
        EXPECT_THAT(name.string(), Not(HasSubstr(".part")));
}

}  // namespace
}  // namespace telvane::test
