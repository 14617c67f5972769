// Probing real files made with ffmpeg, broken files, and a stand-in ffprobe that answers
// whatever a test asks.
#include "prepare/MediaProbe.h"

#include "common/MediaFixtures.h"
#include "common/TestSupport.h"
#include "prepare/PrepareError.h"
#include "prepare/Tools.h"
#include "support/Task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace telvane {
namespace {

namespace fs = std::filesystem;
using test::MediaFixtures::movie;
using test::MovieSpec;
using Kind = MediaInfo::Stream::Kind;

// Checks what probing a movie reports and how it fails, with two fixtures. The first runs the
// installed ffprobe on small movies made to a spec, and skips when ffmpeg is not available. The
// second puts a shell script in ffprobe's place, so a test can choose the output, the exit status
// or the signal without needing ffmpeg. In both, MediaProbe::probe starts the tool, and the test
// looks at the MediaInfo it returns or at the exception it throws.
class MediaProbeRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp makes GoogleTest leave out the test body as well, so the tests can reach
        // the dereference of Tools::ffprobe() in probe() without a check of their own.
        if (!test::MediaFixtures::available())
            GTEST_SKIP() << "ffmpeg is not installed";
    }
    MediaInfo probe(const fs::path& file) { return MediaProbe::probe(file, *Tools::ffprobe()); }

    // The message of the PrepareError that probing `file` throws, or "" when it succeeds.
    std::string failure(const fs::path& file)
    {
        try {
            probe(file);
        } catch (const PrepareError& error) {
            // The kind is checked here so that callers need to compare just the text. An exception
            // of another type is not caught and fails the test.
            EXPECT_TRUE(error.is<PrepareError::ProbeFailed>());
            return error.what();
        }
        return "";
    }
};

TEST_F(MediaProbeRun, H264AndAacInMp4)
{
    MovieSpec spec;
    spec.container = "mp4";
    // One track: codec, channel layout, language, no title, and the default flag set. The layout
    // "stereo" must come back as 2 channels.
    spec.audio = {{"aac", "stereo", "eng", std::nullopt, true}};
    MediaInfo info = probe(movie(spec));
    EXPECT_TRUE(info.isAppleContainer());
    // The length may differ a little from one second because audio is stored in whole frames: an
    // AAC frame holds 1024 samples, about 21 ms at 48 kHz.
    EXPECT_NEAR(info.duration, 1.0, 0.1);
    EXPECT_EQ(info.size, std::int64_t(fs::file_size(movie(spec))));
    // Asserted rather than expected: going on with an empty optional would dereference nothing in
    // the lines below.
    ASSERT_TRUE(info.video());
    EXPECT_EQ(info.video()->codec, "h264");
    EXPECT_EQ(info.video()->tag, "avc1");
    EXPECT_EQ(info.video()->pixelFormat, "yuv420p");
    EXPECT_EQ(info.video()->width, 320);
    EXPECT_EQ(info.video()->height, 240);
    ASSERT_EQ(info.audio().size(), 1u);
    EXPECT_EQ(info.audio()[0].codec, "aac");
    EXPECT_EQ(info.audio()[0].channels, 2);
    EXPECT_EQ(info.audio()[0].language, "eng");
    EXPECT_TRUE(info.audio()[0].isDefault);
}

TEST_F(MediaProbeRun, HevcTags)
{
    struct Case {
        const char* container;
        const char* tag;
        // The tag the probe must report. It differs from the requested one where the container
        // stores none.
        const char* probed;
    };
    const Case cases[] = {
        {"mkv", "", "[0][0][0][0]"},  // Matroska has no codec tags
        {"mp4", "hev1", "hev1"},
        {"mp4", "hvc1", "hvc1"},
    };
    for (const Case& c : cases) {
        MovieSpec spec;
        spec.container = c.container;
        spec.video->codec = "hevc";
        spec.video->pixelFormat = "yuv420p10le";
        spec.video->tag = c.tag;
        MediaInfo info = probe(movie(spec));
        ASSERT_TRUE(info.video()) << c.container << " " << c.tag;
        EXPECT_EQ(info.video()->codec, "hevc");
        EXPECT_EQ(info.video()->tag, c.probed);
        EXPECT_EQ(info.video()->pixelFormat, "yuv420p10le");
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        EXPECT_EQ(info.isAppleContainer(), std::string(c.container) == "mp4");
    }
}

TEST_F(MediaProbeRun, CoverPictureAndDataStreams)
{
    MovieSpec audioOnly;
    audioOnly.container = "m4a";
    // A MovieSpec starts out with a video, so an audio-only file has to remove it.
    audioOnly.video.reset();
    // The inner braces make one audio track with default values. Together with the cover that
    // gives the two streams expected below.
    audioOnly.audio = {{}};
    audioOnly.coverPicture = true;
    MediaInfo cover = probe(movie(audioOnly));
    ASSERT_EQ(cover.streams.size(), 2u);
    EXPECT_EQ(cover.streams[1].kind, Kind::video);
    EXPECT_EQ(cover.streams[1].codec, "mjpeg");
    // The cover is listed as a video stream, yet video() passes over it. Otherwise an audio file
    // with artwork would look like a movie.
    EXPECT_EQ(cover.video(), std::nullopt);

    MovieSpec withCover;
    withCover.coverPicture = true;
    withCover.dataStream = true;  // a font attachment in Matroska
    MediaInfo mkv = probe(movie(withCover));
    ASSERT_TRUE(mkv.video());
    // With a real video and a cover in one file, video() must pick the h264 stream and not the
    // picture.
    EXPECT_EQ(mkv.video()->codec, "h264");
    // The one match is the font attachment; the cover must not be counted as this kind too.
    EXPECT_EQ(std::count_if(mkv.streams.begin(), mkv.streams.end(), [](auto& s) { return s.kind == Kind::other; }), 1);

    MovieSpec timecode;
    timecode.container = "mp4";
    timecode.dataStream = true;  // a tmcd track
    MediaInfo mp4 = probe(movie(timecode));
    ASSERT_EQ(mp4.streams.size(), 2u);
    EXPECT_EQ(mp4.streams[1].kind, Kind::other);
    EXPECT_EQ(mp4.streams[1].tag, "tmcd");
}

TEST_F(MediaProbeRun, AudioLanguagesAndSubtitles)
{
    MovieSpec spec;
    // The layouts cover three channel counts: 5.1 is 6 channels, stereo 2 and mono 1. The last two
    // tracks leave out the title and the default flag.
    spec.audio = {{"eac3", "5.1", "eng", "Surround", true}, {"ac3", "stereo", "ger"}, {"mp2", "mono", "fre"}};
    // The two flags at the end are default and forced, in that order, so "ass" is the forced
    // track.
    spec.subtitles = {{"subrip", "dut", "SDH", false, false}, {"ass", "eng", std::nullopt, false, true},
        {"hdmv_pgs_subtitle", "eng"}, {"dvd_subtitle", "spa"}};
    MediaInfo info = probe(movie(spec));
    auto audio = info.audio();
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(audio[0].codec, "eac3");
    EXPECT_EQ(audio[0].channels, 6);
    EXPECT_EQ(audio[0].title, "Surround");
    EXPECT_TRUE(audio[0].isDefault);
    EXPECT_EQ(audio[1].language, "deu");  // bibliographic codes become terminology codes
    EXPECT_FALSE(audio[1].isDefault);
    EXPECT_EQ(audio[2].codec, "mp2");
    EXPECT_EQ(audio[2].channels, 1);
    EXPECT_EQ(audio[2].language, "fra");

    auto subtitles = info.subtitles();
    ASSERT_EQ(subtitles.size(), 4u);
    EXPECT_EQ(subtitles[0].codec, "subrip");
    EXPECT_EQ(subtitles[0].language, "nld");
    EXPECT_EQ(subtitles[0].title, "SDH");
    EXPECT_EQ(subtitles[1].codec, "ass");
    EXPECT_TRUE(subtitles[1].isForced);
    EXPECT_EQ(subtitles[2].codec, "hdmv_pgs_subtitle");
    EXPECT_EQ(subtitles[3].codec, "dvd_subtitle");
    EXPECT_EQ(subtitles[3].language, "spa");
}

TEST_F(MediaProbeRun, HdrTransferTagsOfTheFixture)
{
    MovieSpec spec;
    spec.video->codec = "hevc";
    spec.video->pixelFormat = "yuv420p10le";
    spec.video->hdr = true;
    fs::path file = movie(spec);
    // This looks at the generated movie itself: the colour tags are read with the fixture's own
    // query, and MediaProbe is asked just for the pixel format.
    EXPECT_EQ(test::MediaFixtures::probeEntries(file, "stream=color_transfer,color_primaries"),
        (std::vector<std::string>{"color_transfer=smpte2084", "color_primaries=bt2020"}));
    EXPECT_EQ(probe(file).video()->pixelFormat, "yuv420p10le");
}

TEST_F(MediaProbeRun, BrokenInputGivesProbeFailed)
{
    test::TempDir dir;
    // rfind with position 0 can match nowhere but at the start, so a result of 0 means that the
    // message begins with this prefix.
    EXPECT_EQ(failure(dir.write("empty.mkv", "")).rfind("Couldn't read the file: ", 0), 0u);
    std::string text = failure(dir.write("notes.txt", "Just some notes, not a movie.\n"));
    EXPECT_EQ(text.rfind("Couldn't read the file: ", 0), 0u);
    EXPECT_NE(text.find("Invalid data found when processing input"), std::string::npos) << text;
    // The message is trimmed: no line break at the end.
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(failure(dir / "missing.mkv").find("No such file or directory") != std::string::npos, true);
}

TEST_F(MediaProbeRun, TruncatedMatroskaStillProbes)
{
    MovieSpec spec;
    spec.audio = {{}};
    std::string bytes = test::readFile(movie(spec));
    test::TempDir dir;
    // The first third still holds the start of the file, where the tracks are described, while
    // later picture data is lost. A file of 90,000 bytes would keep 30,000.
    fs::path truncated = dir.write("cut.mkv", bytes.substr(0, bytes.size() / 3));
    MediaInfo info = probe(truncated);
    ASSERT_TRUE(info.video());
    EXPECT_EQ(info.video()->codec, "h264");
}

TEST_F(MediaProbeRun, AwkwardFileNames)
{
    test::TempDir dir;
    std::string bytes = test::readFile(movie(MovieSpec{}));
    // Spaces and brackets, non-ASCII letters, leading dashes, and a name that looks like ffmpeg's
    // "file:" protocol. "-y" also has no extension, so its format must be found from the content.
    // Each name gets the directory in front here; the bare leading dash is the next test.
    for (const char* name : {"My Movie (2019) [1080p].mkv", "Ünïcødé 映画 #1.mkv", "-i.mkv", "-y", "file:x.mkv"}) {
        fs::path file = dir.write(name, bytes);
        MediaInfo info = probe(file);
        ASSERT_TRUE(info.video()) << name;
        EXPECT_EQ(info.video()->codec, "h264") << name;
    }
}

TEST_F(MediaProbeRun, RelativeNameStartingWithDashIsNotAnOption)
{
    // The "./" names the same file but no longer starts with a dash, so ffprobe can't read it as
    // an option. A path that begins with "/" needs no change.
    EXPECT_EQ(MediaProbe::arguments("-v.mkv"),
        (std::vector<std::string>{"-v", "error", "-print_format", "json", "-show_streams", "-show_format", "./-v.mkv"}));
    EXPECT_EQ(MediaProbe::arguments("/movies/-v.mkv").back(), "/movies/-v.mkv");
}

// A stand-in ffprobe: records its arguments, prints the given answer, exits with the status.
class FakeProbe : public ::testing::Test {
protected:
    // The answers are put in files that the script prints with cat, so quotes and line breaks in
    // them need no shell escaping. Another call in the same test overwrites the script and its
    // answers. args.txt appears when the script runs, which lets a test tell whether it was
    // started at all.
    fs::path tool(const std::string& stdoutText, const std::string& stderrText, int status)
    {
        dir_.write("out.txt", stdoutText);
        dir_.write("err.txt", stderrText);
        fs::path script = dir_.write("ffprobe",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (dir_ / "args.txt").string() + "\"\n" +
                "cat \"" + (dir_ / "out.txt").string() + "\"\ncat \"" + (dir_ / "err.txt").string() + "\" >&2\nexit " +
                std::to_string(status) + "\n");
        ::chmod(script.c_str(), 0755);
        return script;
    }
    std::string failure(const fs::path& probe)
    {
        try {
            // The script does not open the movie, so this path need not exist.
            MediaProbe::probe("/movies/Film.mkv", probe);
        } catch (const PrepareError& error) {
            return error.what();
        }
        // Differs from an empty message, so a probe that wrongly succeeds shows up in the
        // comparison.
        return "(no error)";
    }
    test::TempDir dir_;
};

TEST_F(FakeProbe, PassesExactlyTheArguments)
{
    fs::path probe = tool(R"({"streams": [{"index": 0, "codec_type": "video", "codec_name": "h264"}], "format": {}})", "", 0);
    MediaInfo info = MediaProbe::probe("/movies/My Film.mkv", probe);
    EXPECT_EQ(info.streams.size(), 1u);
    // One argument per line: the path with a space stays on a single line, which shows that it was
    // passed as one argument.
    EXPECT_EQ(test::readFile(dir_ / "args.txt"), "-v\nerror\n-print_format\njson\n-show_streams\n-show_format\n/movies/My Film.mkv\n");
}

TEST_F(FakeProbe, FailureMessages)
{
    // White space is cut from both ends, including the carriage return, and the text between is
    // kept.
    EXPECT_EQ(failure(tool("", "\n  /movies/Film.mkv: Invalid data found when processing input\r\n\n", 1)),
        "Couldn't read the file: /movies/Film.mkv: Invalid data found when processing input");
    // When the tool fails and its error output is blank, there is no reason to quote and the
    // general message is used. The "{}" on standard output does not change that.
    EXPECT_EQ(failure(tool("{}", " \n\t", 1)), "That doesn't look like a video file.");
    EXPECT_EQ(failure(tool("", "", 183)), "That doesn't look like a video file.");
    // Exit status 0 is not enough: the answer must also be complete JSON. Just the start is
    // compared, since the rest is the parser's own wording.
    std::string garbled = failure(tool("{\"streams\": [", "", 0));
    EXPECT_EQ(garbled.rfind("Couldn't read the file: Couldn't read ffprobe's answer: ", 0), 0u) << garbled;
    // A number in quotes is not accepted as an index, and the message gives the path to the field.
    EXPECT_EQ(failure(tool(R"({"streams": [{"index": "0"}], "format": {}})", "", 0)),
        "Couldn't read the file: Couldn't read ffprobe's answer: streams[0].index: expected an integer, found string");
}

TEST_F(FakeProbe, ACrashNamesTheToolAndTheSignal)
{
    // $$ is the shell's own process id, so the process that the probe started is the one ended by
    // the signal. Had a child died instead, the shell would have reported an ordinary exit status.
    fs::path probe = dir_.write("ffprobe", "#!/bin/sh\nkill -SEGV $$\n");
    ::chmod(probe.c_str(), 0755);
    EXPECT_EQ(failure(probe), "Couldn't read the file: ffprobe was ended by signal SIGSEGV (Segmentation fault)");
}

TEST_F(FakeProbe, CancellingIsNoVerdictOnTheFile)
{
    fs::path marker = dir_ / "started";
    // The script creates the marker before it waits. exec then puts sleep in the shell's place, so
    // ending the started process leaves no sleeping child behind.
    fs::path waiting = dir_.write("ffprobe", "#!/bin/sh\n: > \"" + marker.string() + "\"\nexec sleep 30\n");
    ::chmod(waiting.c_str(), 0755);
    std::stop_source stop;
    // Waiting for the marker makes the stop request arrive while the tool runs, not before it
    // starts.
    std::thread canceller([&] {
        while (!fs::exists(marker))  // the stand-in is running
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.request_stop();
    });
    EXPECT_THROW(MediaProbe::probe("/movies/Film.mkv", waiting, stop.get_token()), CancellationError);
    // EXPECT_THROW lets the test go on even when it fails, so this join is reached. Destroying a
    // thread that was not joined would end the whole test program.
    canceller.join();
}

TEST_F(FakeProbe, WhatIsNotARegularFileIsRefusedBeforeFfprobeStarts)
{
    fs::path fifo = dir_ / "Film.mkv";
    // Opening a pipe for reading blocks until someone opens it for writing, so a tool that got
    // this path could wait forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path probe = tool("{}", "", 0);
    for (const fs::path& odd : {fifo, dir_.path()}) {
        try {
            MediaProbe::probe(odd, probe);
            ADD_FAILURE() << odd;
        } catch (const PrepareError& error) {
            EXPECT_TRUE(error.is<PrepareError::Unreadable>()) << error.what();
        }
    }
    // The script would have written this file first thing, so its absence shows that neither path
    // led to a start.
    EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
}

TEST_F(FakeProbe, ToolThatCannotStartThrowsItsLaunchError)
{
    // A tool that can't be started says nothing about the movie, so the error is not a
    // PrepareError.
    EXPECT_THROW(MediaProbe::probe("/movies/Film.mkv", dir_ / "no-such-ffprobe"), std::system_error);
}

}  // namespace
}  // namespace telvane
