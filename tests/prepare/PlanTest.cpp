// The video and audio decisions of the plan, and the index reserve.
#include "prepare/Plan.h"

#include "PlanFixtures.h"
#include "prepare/PrepareError.h"

#include <gtest/gtest.h>

namespace telvane {
namespace {

using namespace test;

// Feeds hand-described streams to Plan::make and compares the plan with tables of expected video
// modes, audio modes, stream indexes and index reserves. planFor serves the tests that need
// neither sidecars nor a particular container; the others call Plan::make directly. The same
// English locale goes into every plan. The table loops print the row with each expectation, so a
// failure names its case.
const UserLocale english{{"eng"}, "en_US"};

// Passes no sidecars and leaves the container at movieWith's default, which the last test of this
// file relies on not being an Apple one.
Plan planFor(std::vector<MediaInfo::Stream> streams, bool forceTranscode = false)
{
    return Plan::make(movieWith(std::move(streams)), {}, forceTranscode, english);
}

TEST(PlanVideo, CopyOrEncode)
{
    using Copy = Plan::Video::Copy;
    using Encode = Plan::Video::Encode;
    // An empty pixelFormat stands for a stream whose format is unknown; such a stream is encoded
    // even when it is h264.
    struct Case {
        const char* codec;
        std::optional<std::string> pixelFormat;
        const char* tag;
        bool force;
        Plan::Video expected;
    };
    // The string in Copy is the tag to write, set only when the HEVC source is not tagged hvc1
    // already. The flag in Encode is true just for the 10-bit 4:2:0 rows; 12-bit, 4:4:4 and
    // unknown formats get false. Byte order counts too: p010le is copied, while p010be is encoded
    // despite its hvc1 tag. The forced rows repeat copyable streams and expect an encode.
    const Case cases[] = {
        {"h264", "yuv420p", "avc1", false, {Copy{}}},
        {"h264", "yuvj420p", "", false, {Copy{}}},
        {"h264", "nv12", "", false, {Copy{}}},
        {"h264", "yuv420p10le", "", false, {Encode{true, "10M"}}},
        {"h264", std::nullopt, "", false, {Encode{false, "10M"}}},
        {"h264", "yuv444p", "", false, {Encode{false, "10M"}}},
        {"hevc", "yuv420p10le", "", false, {Copy{"hvc1"}}},
        {"hevc", "p010le", "[0][0][0][0]", false, {Copy{"hvc1"}}},
        {"hevc", "yuv420p", "hev1", false, {Copy{"hvc1"}}},
        {"hevc", "nv12", "hvc1", false, {Copy{}}},
        {"hevc", "yuv420p", "HVC1", false, {Copy{}}},  // the tag in any letter case
        {"hevc", "yuv420p12le", "hvc1", false, {Encode{false, "10M"}}},
        {"hevc", "p010be", "hvc1", false, {Encode{true, "10M"}}},
        {"vp9", "yuv420p", "", false, {Encode{false, "10M"}}},
        {"mpeg2video", "yuv420p", "", false, {Encode{false, "10M"}}},
        {"h264", "yuv420p", "avc1", true, {Encode{false, "10M"}}},
        {"hevc", "yuv420p10le", "hvc1", true, {Encode{true, "10M"}}},
    };
    for (const Case& c : cases) {
        // At 1920x1080 the stream has 2,073,600 pixels, which is in the middle bit rate band, so
        // each Encode row expects "10M".
        Plan plan = planFor({videoStream(0, c.codec, c.pixelFormat, 1920, 1080, c.tag)}, c.force);
        EXPECT_EQ(plan.video, c.expected) << c.codec << " " << c.pixelFormat.value_or("(none)") << " " << c.tag
                                          << (c.force ? " forced" : "");
    }
}

TEST(PlanVideo, BitrateFollowsThePixelCount)
{
    struct Case {
        int width, height;
        const char* bitrate;
    };
    // Both limits belong to the higher band: 1,529,000 pixels still give 5M and 1,530,000 give
    // 10M. The last row has 4,294,836,225 pixels, more than a signed 32-bit int can hold, so the
    // product needs a wider type.
    const Case cases[] = {
        {1280, 720, "5M"},
        {1529, 1000, "5M"},    // 1,529,000
        {1530, 1000, "10M"},   // exactly 1,530,000
        {1920, 1080, "10M"},
        {2560, 1440, "10M"},
        {4799, 1000, "10M"},   // 4,799,000
        {4800, 1000, "24M"},   // exactly 4,800,000
        {3840, 2160, "24M"},
        {0, 0, "5M"},
        {65535, 65535, "24M"}, // no overflow
    };
    for (const Case& c : cases) {
        // VP9 is encoded whatever its size, so there is a bit rate to look at in every row.
        Plan plan = planFor({videoStream(0, "vp9", "yuv420p", c.width, c.height)});
        ASSERT_TRUE(plan.video.encode());
        EXPECT_EQ(plan.video.encode()->bitrate, c.bitrate) << c.width << "x" << c.height;
    }
}

TEST(PlanVideo, ChoosesTheFirstRealVideoStream)
{
    // An mjpeg stream is taken for cover art and passed over although it comes before the film.
    // The expected 2 is the stream's index in the whole file, not its place among the video
    // streams.
    MediaInfo::Stream cover = videoStream(1, "mjpeg", "yuvj444p", 600, 600);
    Plan plan = planFor({audioStream(0, "aac", 2, "eng"), cover, videoStream(2, "h264", "yuv420p"), videoStream(3, "hevc", "yuv420p")});
    EXPECT_EQ(plan.videoIndex, 2);
}

TEST(PlanVideo, NoVideoIsAnError)
{
    try {
        // The png stream is passed over like the mjpeg cover, so this file counts as having no
        // video at all.
        planFor({audioStream(0, "aac", 2, "eng"), videoStream(1, "png", "rgb24")});
        FAIL() << "expected noVideo";
    } catch (const PrepareError& error) {
        EXPECT_TRUE(error.is<PrepareError::NoVideo>());
        EXPECT_STREQ(error.what(), "No video stream found in that file.");
    }
}

TEST(PlanAudio, Choices)
{
    using Copy = Plan::Audio::Copy;
    using Encode = Plan::Audio::Encode;
    struct Case {
        const char* name;
        std::vector<MediaInfo::Stream> audio;
        std::optional<Plan::Audio> expected;
        std::optional<int> index;
    };
    // The default stream, or else the first, sets the language group; the first copyable stream in
    // that group wins, and without one the leading stream is encoded. In "the default stream ranks
    // first" the DTS stream 2 sets English, which rules out the French AAC, and AC-3 stream 3 is
    // copied. Encoding caps 8 or 9 channels at 6, turns 0 into 1, and uses 192k up to two channels
    // and 448k from three.
    const Case cases[] = {
        {"none", {}, std::nullopt, std::nullopt},
        {"default English DTS and English AC-3: the AC-3 is copied",
            {audioStream(1, "dts", 6, "eng", true), audioStream(2, "ac3", 6, "eng")}, Plan::Audio{Copy{}}, 2},
        {"default English TrueHD 8 ch and French AAC: the English is re-encoded",
            {audioStream(1, "truehd", 8, "eng", true), audioStream(2, "aac", 2, "fra")}, Plan::Audio{Encode{6, "448k"}}, 1},
        {"E-AC-3 with 8 channels is copied", {audioStream(1, "eac3", 8, "eng")}, Plan::Audio{Copy{}}, 1},
        {"9 channels are too many to copy", {audioStream(1, "aac", 9, "eng")}, Plan::Audio{Encode{6, "448k"}}, 1},
        {"mono MP2", {audioStream(1, "mp2", 1, "eng")}, Plan::Audio{Encode{1, "192k"}}, 1},
        {"no channel count", {audioStream(1, "mp2", 0, std::nullopt)}, Plan::Audio{Encode{1, "192k"}}, 1},
        {"stereo FLAC", {audioStream(1, "flac", 2, "eng")}, Plan::Audio{Encode{2, "192k"}}, 1},
        {"3 channels", {audioStream(1, "dts", 3, "eng")}, Plan::Audio{Encode{3, "448k"}}, 1},
        {"the default stream ranks first",
            {audioStream(1, "aac", 2, "fra"), audioStream(2, "dts", 6, "eng", true), audioStream(3, "ac3", 6, "eng")},
            Plan::Audio{Copy{}}, 3},
        {"the first stream without a language makes every stream the group",
            {audioStream(1, "dts", 6, std::nullopt), audioStream(2, "aac", 2, "fra")}, Plan::Audio{Copy{}}, 2},
        {"a stream without a language is not in an English group",
            {audioStream(1, "dts", 6, "eng"), audioStream(2, "aac", 2, std::nullopt)}, Plan::Audio{Encode{6, "448k"}}, 1},
        {"codec names are exact", {audioStream(1, "AAC", 2, "eng")}, Plan::Audio{Encode{2, "192k"}}, 1},
    };
    for (const Case& c : cases) {
        // A video stream must come first, since a plan without one throws NoVideo before any audio
        // can be compared.
        std::vector<MediaInfo::Stream> streams{videoStream(0, "h264", "yuv420p")};
        streams.insert(streams.end(), c.audio.begin(), c.audio.end());
        Plan plan = planFor(streams);
        EXPECT_EQ(plan.audio, c.expected) << c.name;
        EXPECT_EQ(plan.audioIndex, c.index) << c.name;
    }
}

TEST(PlanAudio, ForceTranscodeStillCopiesAac)
{
    // Both streams could be copied, so the encode can only come from the force flag, which must
    // leave the audio alone.
    Plan plan = planFor({videoStream(0, "h264", "yuv420p"), audioStream(1, "aac", 2, "eng")}, true);
    EXPECT_TRUE(plan.video.encode());
    ASSERT_TRUE(plan.audio);
    EXPECT_TRUE(plan.audio->copy());
}

TEST(PlanIndexReserve, Examples)
{
    // The exact values fit 2,000,000 + seconds × (3,060 + 60 per text track). Here that is 7200 ×
    // 3,240 = 23,328,000, plus 2,000,000; a minute without text tracks gives 183,600 + 2,000,000.
    EXPECT_EQ(Plan::indexReserve(7200, 3), 25'328'000);
    EXPECT_EQ(Plan::indexReserve(0, 0), 2'183'600);
    EXPECT_EQ(Plan::indexReserve(59.9, 0), 2'183'600);  // at least a minute
    EXPECT_EQ(Plan::indexReserve(-5, 0), 2'183'600);
    EXPECT_EQ(Plan::indexReserve(100.0001, 0), 2'306'000);  // 306,000.306 cut toward zero
    // The duration is far beyond the range of a 64-bit integer, so it has to be limited before it
    // is converted.
    EXPECT_GT(Plan::indexReserve(1e300, 100), 0);        // an absurd duration does not wrap around

    // Two SubRip streams and the sidecar passed below make three text tracks. With 7200 seconds
    // the plan must reach the same reserve as the first direct call above.
    MediaInfo info = movieWith({videoStream(0, "h264", "yuv420p"), subtitleStream(1, "subrip", "eng"),
                                   subtitleStream(2, "subrip", "fra"), subtitleStream(3, "hdmv_pgs_subtitle", "eng")},
        "matroska,webm", 7200);
    Plan plan = Plan::make(info, {sidecar("/m/Film.srt", "eng")}, false, english);
    EXPECT_EQ(plan.moovReserve, 25'328'000);  // three text tracks; the picture track is not counted
}

TEST(PlanContainer, TakenFromTheProbe)
{
    // The probe reports the whole MP4 family under one comma-separated name, so the name has to be
    // recognised in this long form.
    EXPECT_TRUE(Plan::make(movieWith({videoStream(0, "h264", "yuv420p")}, "mov,mp4,m4a,3gp,3g2,mj2"), {}, false, english)
                    .containerIsApple);
    EXPECT_FALSE(planFor({videoStream(0, "h264", "yuv420p")}).containerIsApple);
}

}  // namespace
}  // namespace telvane
