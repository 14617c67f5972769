// The live encoding: its choices, the exact arguments of a run, CODECS and bandwidth, and with
// real ffmpeg runs of fMP4 whose fragments carry absolute times behind identical init segments.
#include "PlanFixtures.h"
#include "common/MediaFixtures.h"
#include "common/TestSupport.h"
#include "prepare/LiveEncoding.h"
#include "prepare/MediaProbe.h"
#include "prepare/Tools.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace telvane;
namespace fs = std::filesystem;

namespace {

// Builds probe results by hand, turns them into a Plan and then a LiveEncoding, and compares its
// decisions and ffmpeg arguments with fixed values. Later tests run ffmpeg and ffprobe on
// generated movies and read the output back, down to the times inside the MP4 boxes. One timeline
// runs through it all: segment n covers movie time 2n to 2n + 2 seconds, and media time is one
// second ahead of movie time.
MediaInfo movieWith(int width, int height, const std::string& audio, double fps = 25)
{
    MediaInfo info;
    // At two seconds a segment this gives the 50 segments that the choices below state.
    info.duration = 100;
    auto video = test::videoStream(0, "mpeg2video", "yuv420p", width, height);
    video.frameRate = fps;
    // Stream indexes 0 and 1 come back as -map 0:0 and -map 0:1; the six channels become two when
    // the sound is encoded.
    info.streams = {video, test::audioStream(1, audio, 6, "eng")};
    return info;
}

// Nothing is quoted, so an argument with a space looks like two; the text is for comparing, not
// for running.
std::string joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& arg : args)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

}  // namespace

TEST(LiveEncoding, Choices)
{
    struct Case {
        const char* what;
        MediaInfo info;
        LiveEncoding::Choices choices;
        bool copyAudio;
        std::string codecs;
        std::int64_t bandwidth;
        std::pair<int, int> size;
    };
    LiveEncoding::Choices plain{.segments = 50};
    LiveEncoding::Choices noDolby{.segments = 50, .receiverTakesDolby = false};
    // A value in fastHevc is what switches a case from H.264 to HEVC and lifts the 1080p cap.
    LiveEncoding::Choices hardware{.segments = 50, .fastHevc = HevcEncoder{HevcEncoder::Kind::vaapi, "/dev/dri/renderD128"}};
    const Case cases[] = {
        {"AAC is copied", movieWith(1920, 1080, "aac"), plain, true, "avc1.640028,mp4a.40.2", 14'384'000, {1920, 1080}},
        {"AC-3 is copied", movieWith(1280, 720, "ac3"), plain, true, "avc1.640028,ac-3", 14'640'000, {1280, 720}},
        {"E-AC-3 becomes AAC for a receiver without Dolby", movieWith(1280, 720, "eac3"), noDolby, false,
            "avc1.640028,mp4a.40.2", 14'192'000, {1280, 720}},
        {"DTS becomes AAC", movieWith(1920, 1080, "dts"), plain, false, "avc1.640028,mp4a.40.2", 14'192'000, {1920, 1080}},
        {"4K is capped to 1080p", movieWith(3840, 2160, "aac"), plain, true, "avc1.640028,mp4a.40.2", 14'384'000, {1920, 1080}},
        {"a wide picture keeps its shape", movieWith(3840, 1606, "dts"), plain, false, "avc1.640028,mp4a.40.2", 14'192'000,
            {1920, 802}},
        {"60 fps needs level 4.2", movieWith(1920, 1080, "dts", 60), plain, false, "avc1.64002a,mp4a.40.2", 14'192'000,
            {1920, 1080}},
        {"a fast hardware encoder: HEVC", movieWith(1920, 1080, "dts"), hardware, false, "hvc1.1.6.L120.90,mp4a.40.2",
            14'192'000, {1920, 1080}},
        {"a hardware encoder keeps 4K", movieWith(3840, 2160, "aac"), hardware, true, "hvc1.1.6.L150.90,mp4a.40.2",
            14'384'000, {3840, 2160}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Plan plan = Plan::make(c.info, {}, false);
        auto encoding = LiveEncoding::make(c.info, plan, c.choices);
        EXPECT_EQ(encoding.copyAudio, c.copyAudio);
        // The avc1 string ends in the level in hexadecimal: 28 is 40, level 4.0, and 2a is 42,
        // level 4.2.
        EXPECT_EQ(encoding.codecs(), c.codecs);
        // The video's peak rate plus the sound: 14M and 192k for encoded AAC give 14,192,000.
        // Copied sound counts as 384k for AAC and 640k for AC-3.
        EXPECT_EQ(encoding.bandwidth(), c.bandwidth);
        // 3840x1606 halves to 1920x803, and the odd height goes down to 802, as yuv420p needs even
        // sizes.
        EXPECT_EQ(std::pair(encoding.width, encoding.height), c.size);
        // Fragmented MP4 goes with HEVC; H.264 stays in MPEG transport stream segments.
        EXPECT_EQ(encoding.fragmented(), c.choices.fastHevc.has_value());
    }
}

TEST(LiveEncoding, RunArguments)
{
    // 4K with DTS makes both the scaling and the sound encoding appear in the arguments.
    auto info = movieWith(3840, 2160, "dts");
    Plan plan = Plan::make(info, {}, false);
    // The end passed to arguments() is exclusive. A run from 0 to 7 gets -t 14; one from 12 gets
    // -ss 24 and the offset 24 + 1 = 25. An end of 50 equals the segment count, so that run needs
    // no -t.
    auto encoding = LiveEncoding::make(info, plan, {.segments = 50});
    // A run from the start that stops before segment 7: no -ss; -t.
    EXPECT_EQ(joined(encoding.arguments("/m/a.mkv", 0, 7, "/w/run0.m3u8", "/w/run0-%d.ts", "run0-init.mp4")),
        "-nostdin -hide_banner -loglevel error -y -err_detect ignore_err -i /m/a.mkv -map 0:0 -map 0:1 -t 14.000000 "
        "-c:v libx264 -preset veryfast -b:v 10M -maxrate 14M -bufsize 20M -pix_fmt yuv420p -profile:v high -level:v 4.0 "
        "-vf scale=1920:1080 -force_key_frames expr:gte(t,n_forced*2.000000) -c:a aac -b:a 192k -ac 2 "
        "-output_ts_offset 1.000000 -f hls -hls_time 2.000000 -hls_list_size 0 -hls_playlist_type event "
        "-hls_flags independent_segments -hls_segment_type mpegts -start_number 0 -hls_segment_filename /w/run0-%d.ts "
        "/w/run0.m3u8");
    // A run to the end: -ss, no -t, the offset of its first segment.
    EXPECT_EQ(joined(encoding.arguments("/m/a.mkv", 12, 50, "/w/run1.m3u8", "/w/run1-%d.ts", "run1-init.mp4")),
        "-nostdin -hide_banner -loglevel error -y -ss 24.000000 -err_detect ignore_err -i /m/a.mkv -map 0:0 -map 0:1 "
        "-c:v libx264 -preset veryfast -b:v 10M -maxrate 14M -bufsize 20M -pix_fmt yuv420p -profile:v high -level:v 4.0 "
        "-vf scale=1920:1080 -force_key_frames expr:gte(t,n_forced*2.000000) -c:a aac -b:a 192k -ac 2 "
        "-output_ts_offset 25.000000 -f hls -hls_time 2.000000 -hls_list_size 0 -hls_playlist_type event "
        "-hls_flags independent_segments -hls_segment_type mpegts -start_number 12 -hls_segment_filename /w/run1-%d.ts "
        "/w/run1.m3u8");
    // HEVC in fMP4: IDR key frames, closed GOPs, absolute fragment times, no edit list.
    auto hevc = LiveEncoding::make(movieWith(1920, 1080, "aac"), Plan::make(movieWith(1920, 1080, "aac"), {}, false),
        {.segments = 50, .fastHevc = HevcEncoder{HevcEncoder::Kind::x265, {}}});
    // Starting at segment 3 gives the offset 2 * 3 + 1 = 7. Only the parts that differ for HEVC
    // are searched for, so their order is free.
    auto text = joined(hevc.arguments("/m/a.mkv", 3, 50, "/w/run2.m3u8", "/w/run2-%d.m4s", "run2-init.mp4"));
    for (const char* part : {"-c:v libx265", "-tag:v hvc1", "-x265-params log-level=error:open-gop=0", "-forced-idr 1",
             "-c:a copy", "-output_ts_offset 7.000000", "-hls_segment_type fmp4 -hls_fmp4_init_filename run2-init.mp4",
             "-hls_segment_options movflags=+frag_discont+negative_cts_offsets", "-start_number 3"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
}

namespace {

std::string bytesOf(const fs::path& file) { return test::readFile(file); }

// Reads size bytes from at, highest first: 00 00 03 E8 gives 1000. A size above 8 would push the
// top bytes out, and at() throws when the range passes the end of the data.
std::uint64_t bigEndian(const std::string& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

// The first `tfdt` of each track in a fragment, in seconds, by the track's `mdhd` timescale.
std::map<std::uint64_t, double> firstFragmentTimes(const std::string& init, const std::string& fragment)
{
    std::vector<std::uint64_t> scales;
    // The search finds a box by its type, so offsets count from there: 4 bytes of type, 4 of
    // version and flags, then two dates of 4 bytes each in version 0 or 8 each in version 1, and
    // the timescale. Scales are kept in file order, so track 1 uses the first.
    for (std::size_t at = init.find("mdhd"); at != std::string::npos; at = init.find("mdhd", at + 4))
        scales.push_back(bigEndian(init, at + 4 + (init[at + 4] == 1 ? 20 : 12), 4));
    std::map<std::uint64_t, double> times;
    for (std::size_t at = fragment.find("tfhd"); at != std::string::npos; at = fragment.find("tfhd", at + 4)) {
        // The track number follows the type and the version and flags, hence 8 bytes on.
        std::uint64_t track = bigEndian(fragment, at + 8, 4);
        // Searched from this tfhd onwards, because the decode time follows its header within the
        // same track fragment.
        std::size_t tfdt = fragment.find("tfdt", at);
        // Version 1 stores the time in 8 bytes, version 0 in 4.
        bool wide = fragment[tfdt + 4] == 1;
        std::uint64_t time = bigEndian(fragment, tfdt + 8, wide ? 8 : 4);
        // Later fragments of a track are passed over, and a track without a timescale is left out.
        // A time of 45000 at a scale of 15000 becomes 3.0 s.
        if (!times.count(track) && track >= 1 && track <= scales.size())
            times[track] = static_cast<double>(time) / static_cast<double>(scales[track - 1]);
    }
    return times;
}

}  // namespace

TEST(LiveEncoding, FragmentedRunsCarryAbsoluteTimesBehindOneInitSegment)
{
    test::TempDir dir;
    test::MovieSpec spec;
    // Sixteen seconds make the eight segments stated below.
    spec.duration = 16;
    spec.video->codec = "mpeg4";
    // PCM sound cannot be copied into the stream, so both tracks go through an encoder.
    spec.audio = {{"pcm_s16le", "stereo"}};
    fs::path source = test::MediaFixtures::movie(spec);
    MediaInfo info = MediaProbe::probe(source, *Tools::ffprobe());
    Plan plan = Plan::make(info, {}, false);
    // The software encoder x265 takes the hardware encoder's place, so the fragmented path runs on
    // a machine without one.
    auto encoding = LiveEncoding::make(info, plan, {.segments = 8, .fastHevc = HevcEncoder{HevcEncoder::Kind::x265, {}}});
    // Two runs: segments 0-1 and 5-7.
    for (auto [first, end, run] : {std::tuple{0, 2, 0}, std::tuple{5, 8, 1}}) {
        std::string name = "run" + std::to_string(run);
        // The playlist and segments get full paths but the init segment a bare name, which ffmpeg
        // puts beside the playlist. The run number keeps the second run from overwriting the
        // first.
        auto args = encoding.arguments(source, first, end, dir / (name + ".m3u8"), dir / (name + "-%d.m4s"), name + "-init.mp4");
        auto result = Process::run({*Tools::ffmpeg(), args});
        ASSERT_TRUE(result.succeeded()) << result.error;
    }
    std::string init = bytesOf(dir / "run0-init.mp4");
    ASSERT_FALSE(init.empty());
    // This equality is also what allows the timescales of run 0 to be used for the fragments of
    // run 1.
    EXPECT_EQ(init, bytesOf(dir / "run1-init.mp4")) << "one init segment serves every run";
    auto early = firstFragmentTimes(init, bytesOf(dir / "run0-1.m4s"));
    // Files are numbered by their place in the movie, so the first file of the second run is 5,
    // not 0.
    auto late = firstFragmentTimes(init, bytesOf(dir / "run1-5.m4s"));
    // Track 1 is the picture and track 2 the sound. Checked first, because reading a missing track
    // from the map would quietly give 0.
    ASSERT_EQ(early.size(), 2u);
    ASSERT_EQ(late.size(), 2u);
    // Media time = movie time + 1 s: segment 1 starts at 3 s, segment 5 at 11 s; sound within
    // a few of its frames, which the muxer interleaves around the key frame.
    EXPECT_NEAR(early[1], 3.0, 0.01);
    // Segment 5 starts at 5 * 2 + 1 = 11 although its run began there; without the output offset
    // its times would start near 0.
    EXPECT_NEAR(late[1], 11.0, 0.01);
    EXPECT_NEAR(early[2], 3.0, 0.1);
    EXPECT_NEAR(late[2], 11.0, 0.1);
}

TEST(LiveEncoding, SubtitlesBecomeWebVtt)
{
    test::TempDir dir;
    test::MovieSpec spec;
    spec.subtitles = {{"subrip", "nld"}};
    fs::path source = test::MediaFixtures::movie(spec);
    MediaInfo info = MediaProbe::probe(source, *Tools::ffprobe());
    fs::path sidecar = dir.write("movie.en.srt", "1\n00:00:00,100 --> 00:00:00,900\nHello\n\n");
    Sidecar file;
    file.url = sidecar;
    file.language = "eng";
    Plan plan = Plan::make(info, {file}, false);
    // One track from the sidecar and one from inside the movie, with the sidecar first.
    ASSERT_EQ(plan.subtitles.size(), 2u);
    std::string error;
    auto tracks = convertSubtitles(*Tools::ffmpeg(), source, plan, dir / "subs", error);
    // Failure is reported through the string, which stays empty when the conversion succeeds.
    EXPECT_EQ(error, "");
    ASSERT_EQ(tracks.size(), 2u);
    // The three-letter codes eng and nld become en and nl, while fileLanguage keeps the code as
    // the file has it.
    EXPECT_EQ(tracks[0].language, "en");
    EXPECT_EQ(tracks[1].language, "nl");
    EXPECT_EQ(tracks[1].fileLanguage, "nld");
    for (const auto& track : tracks) {
        std::string text = test::readFile(track.webvtt);
        EXPECT_TRUE(text.starts_with("WEBVTT")) << text;
        EXPECT_NE(text.find("-->"), std::string::npos) << text;
        EXPECT_FALSE(track.name.empty());
    }
    EXPECT_NE(test::readFile(tracks[0].webvtt).find("Hello"), std::string::npos);
}

TEST(LiveEncoding, AnEncoderThatCannotRunHasNoSpeed)
{
    // Without an NVIDIA device the trial fails, and the live stream stays on H.264.
    if (fs::exists("/dev/nvidia0"))
        GTEST_SKIP() << "this machine has an NVIDIA device";
    EXPECT_EQ(hevcTrialSpeed(*Tools::ffmpeg(), HevcEncoder{HevcEncoder::Kind::nvenc, {}}), 0);
    // An ffmpeg that cannot even be started gives 0 as well, so a caller has a single value to
    // test for.
    EXPECT_EQ(hevcTrialSpeed("/nonexistent/ffmpeg", HevcEncoder{}), 0);
}
