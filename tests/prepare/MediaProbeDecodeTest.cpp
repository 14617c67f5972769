// Decoding ffprobe's JSON into a MediaInfo, and the views derived from it.
#include "prepare/MediaProbe.h"

#include <gtest/gtest.h>

namespace telvane {
namespace {

using Kind = MediaInfo::Stream::Kind;

// Feeds ffprobe JSON through decoding and checks both the result and the refusals. parse() chains
// the two steps, decode for the text and mediaInfo for the outcome, while decodeError() runs just
// the first, because an answer of the wrong shape must already fail there. Text that should hold a
// number but cannot be read is no such failure and becomes 0. The MediaInfo tests at the end use
// no JSON: they build streams by hand and check the views on them.
MediaInfo parse(const std::string& json) { return MediaProbe::mediaInfo(MediaProbe::decode(json)); }

// Gives the message of the runtime_error, or "(decoded)" if nothing was thrown. No expected
// fragment occurs in that text, so a missing refusal fails the comparison and says why.
std::string decodeError(const std::string& json)
{
    try {
        MediaProbe::decode(json);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(decoded)";
}

TEST(MediaProbeDecode, MapsEveryField)
{
    // The keys extra, probe_score and unknown are there to show that unfamiliar keys are ignored,
    // whatever their type.
    MediaInfo info = parse(R"({
        "streams": [
            {"index": 0, "codec_type": "video", "codec_name": "hevc", "codec_tag_string": "hev1", "pix_fmt": "yuv420p10le",
             "width": 3840, "height": 2160, "disposition": {"default": 1, "forced": 0}, "extra": [1, 2]},
            {"index": 1, "codec_type": "audio", "codec_name": "eac3", "channels": 6,
             "tags": {"LANGUAGE": "ger", "Title": "Surround"}, "disposition": {"default": 2, "forced": 1}},
            {"index": 2, "codec_type": "data"},
            {"index": 3, "codec_type": "attachment", "codec_name": "ttf"},
            {"index": 4, "codec_type": "Video"}
        ],
        "format": {"format_name": "matroska,webm", "duration": "5400.250000", "size": "123456789", "probe_score": 100},
        "unknown": {"anything": true}
    })");
    // Fatal, because the lines below index into the vector.
    ASSERT_EQ(info.streams.size(), 5u);
    const auto& video = info.streams[0];
    EXPECT_EQ(video.kind, Kind::video);
    EXPECT_EQ(video.codec, "hevc");
    EXPECT_EQ(video.tag, "hev1");
    EXPECT_EQ(video.pixelFormat, "yuv420p10le");
    EXPECT_EQ(video.width, 3840);
    EXPECT_EQ(video.height, 2160);
    EXPECT_TRUE(video.isDefault);
    EXPECT_FALSE(video.isForced);
    EXPECT_EQ(video.language, std::nullopt);

    const auto& audio = info.streams[1];
    EXPECT_EQ(audio.channels, 6);
    // German has two three-letter codes, ger and deu; both must end up as one so that languages
    // can be compared.
    EXPECT_EQ(audio.language, "deu");  // tag keys in any case, codes normalised
    EXPECT_EQ(audio.title, "Surround");
    EXPECT_FALSE(audio.isDefault);  // only exactly 1 counts
    EXPECT_TRUE(audio.isForced);

    // Data, attachments and unknown types (the comparison is exact) take part in nothing.
    EXPECT_EQ(info.streams[2].kind, Kind::other);
    // The two fallbacks differ: a missing codec name reads "unknown", a missing tag is empty.
    EXPECT_EQ(info.streams[2].codec, "unknown");
    EXPECT_EQ(info.streams[2].tag, "");
    EXPECT_EQ(info.streams[3].kind, Kind::other);
    EXPECT_EQ(info.streams[4].kind, Kind::other);

    EXPECT_EQ(info.container, "matroska,webm");
    EXPECT_DOUBLE_EQ(info.duration, 5400.25);
    EXPECT_EQ(info.size, 123456789);
}

TEST(MediaProbeDecode, AbsentAndUnreadableValues)
{
    // A null value counts as absent. The index is given because it is the one key a stream cannot
    // do without.
    MediaInfo info = parse(R"({"streams": [{"index": 7, "tags": null, "width": null}], "format": {}})");
    ASSERT_EQ(info.streams.size(), 1u);
    EXPECT_EQ(info.streams[0].index, 7);
    EXPECT_EQ(info.streams[0].kind, Kind::other);
    EXPECT_EQ(info.streams[0].width, 0);
    // Absent text that has no sensible default stays nullopt, whereas absent numbers become 0.
    EXPECT_EQ(info.streams[0].pixelFormat, std::nullopt);
    EXPECT_EQ(info.container, "");
    EXPECT_EQ(info.duration, 0);
    EXPECT_EQ(info.size, 0);

    struct Numbers {
        const char* duration;
        double seconds;
        const char* size;
        std::int64_t bytes;
    };
    // Duration and size follow different rules: "1e3" is 1000 seconds but 0 bytes, since a size
    // must be a plain whole number. The text must be used up entirely, so "12s" and "12 " give 0
    // and not 12. The twenty nines exceed the 64-bit maximum of about 9.2e18 and give 0, not the
    // nearest limit. Negative values pass through.
    const Numbers cases[] = {
        {"N/A", 0, "N/A", 0},
        {"+12.5", 12.5, "+42", 42},
        {"-1", -1, "-42", -42},
        {"1e3", 1000, "1e3", 0},
        {"12s", 0, "12 ", 0},
        {"nan", 0, "99999999999999999999", 0},  // no NaN, no overflow
        {"inf", 0, "--5", 0},
        {"", 0, "", 0},
    };
    for (const auto& c : cases) {
        // The values are put in quotes because ffprobe gives these two as text; a bare number is
        // refused as the wrong shape.
        MediaInfo read = parse(std::string(R"({"streams": [], "format": {"duration": ")") + c.duration + R"(", "size": ")" +
            c.size + R"("}})");
        // Exact comparison works here: 12.5 and 1000 have exact binary forms, and a NaN that
        // slipped through would equal nothing and fail.
        EXPECT_EQ(read.duration, c.seconds) << c.duration;
        EXPECT_EQ(read.size, c.bytes) << c.size;
    }
}

TEST(MediaProbeDecode, TagsAreFoundIgnoringCase)
{
    const char* keys[] = {"language", "LANGUAGE", "Language", "lAnGuAgE"};
    for (const char* key : keys) {
        MediaInfo info = parse(std::string(R"({"streams": [{"index": 0, "tags": {")") + key +
            R"(": "nl", "TITLE": "Ondertitels"}}], "format": {}})");
        // The two-letter nl is turned into the three-letter nld.
        EXPECT_EQ(info.streams[0].language, "nld") << key;
        EXPECT_EQ(info.streams[0].title, "Ondertitels") << key;
    }
    // und is the code for an undetermined language and is treated like a missing tag.
    EXPECT_EQ(parse(R"({"streams": [{"index": 0, "tags": {"language": "und"}}], "format": {}})").streams[0].language,
        std::nullopt);
}

TEST(MediaProbeDecode, RejectsAnswersOfTheWrongShape)
{
    struct Case {
        const char* json;
        const char* mentions;
    };
    // The fragments include the path to the bad value, such as streams[1].width, so the message
    // must point at the right stream. Numbers are not bent to fit: 1.5 is not cut to 1, and
    // 3000000000 is above the 32-bit maximum of 2147483647 and refused.
    const Case cases[] = {
        {"", "parse error"},
        {"not json", "parse error"},
        {"[]", "expected an object"},
        {R"({"format": {}})", "\"streams\" is missing"},
        {R"({"streams": []})", "\"format\" is missing"},
        {R"({"streams": {}, "format": {}})", "expected an array"},
        {R"({"streams": [{}], "format": {}})", "streams[0]: the key \"index\" is missing"},
        {R"({"streams": [{"index": "0"}], "format": {}})", "streams[0].index: expected an integer, found string"},
        {R"({"streams": [{"index": 1.5}], "format": {}})", "expected an integer"},
        {R"({"streams": [{"index": 0}, {"index": 1, "width": "1920"}], "format": {}})", "streams[1].width"},
        {R"({"streams": [{"index": 0, "codec_name": 264}], "format": {}})", "streams[0].codec_name: expected text"},
        {R"({"streams": [{"index": 0, "tags": {"title": 5}}], "format": {}})", "streams[0].tags.title: expected text"},
        {R"({"streams": [{"index": 0, "disposition": {"default": "1"}}], "format": {}})", "disposition.default"},
        {R"({"streams": [{"index": 3000000000}], "format": {}})", "out of range"},
        {R"({"streams": [], "format": {"duration": 12.5}})", "format.duration: expected text"},
        {R"({"streams": [], "format": []})", "format: expected an object"},
    };
    for (const Case& c : cases)
        EXPECT_NE(decodeError(c.json).find(c.mentions), std::string::npos) << c.json << " -> " << decodeError(c.json);
}

// Fills the three fields the views look at; the rest keep their defaults.
MediaInfo::Stream stream(int index, Kind kind, std::string codec)
{
    MediaInfo::Stream s;
    s.index = index;
    s.kind = kind;
    s.codec = std::move(codec);
    return s;
}

TEST(MediaInfo, VideoPassesOverCoverPictures)
{
    MediaInfo info;
    // Embedded covers appear in ffprobe's answer as video streams with a picture codec, here mjpeg
    // and png, so the kind alone does not identify the film.
    info.streams = {stream(0, Kind::audio, "aac"), stream(1, Kind::video, "mjpeg"), stream(2, Kind::video, "png")};
    EXPECT_EQ(info.video(), std::nullopt);
    info.streams.push_back(stream(3, Kind::video, "h264"));
    info.streams.push_back(stream(4, Kind::video, "hevc"));
    ASSERT_TRUE(info.video());
    // The first real video stream wins by order, not by codec: h264 at index 3 comes before hevc
    // at 4.
    EXPECT_EQ(info.video()->index, 3);
}

TEST(MediaInfo, AudioAndSubtitlesInStreamOrder)
{
    MediaInfo info;
    // The kinds are interleaved, with a stream of another kind among them, so the views must
    // filter and still keep the order.
    info.streams = {stream(0, Kind::video, "h264"), stream(1, Kind::subtitle, "subrip"), stream(2, Kind::audio, "aac"),
        stream(3, Kind::other, "bin_data"), stream(4, Kind::audio, "ac3"), stream(5, Kind::subtitle, "hdmv_pgs_subtitle")};
    auto audio = info.audio();
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].index, 2);
    EXPECT_EQ(audio[1].index, 4);
    auto subtitles = info.subtitles();
    ASSERT_EQ(subtitles.size(), 2u);
    EXPECT_EQ(subtitles[0].index, 1);
    EXPECT_EQ(subtitles[1].index, 5);
}

TEST(MediaInfo, AppleContainers)
{
    // The container is a comma-separated list, and one matching name is enough. Names are compared
    // whole: ",,mp4," matches through its third part, "mp4v" does not match by its beginning, and
    // the empty parts of ",,," match nothing.
    const std::pair<const char*, bool> cases[] = {
        {"mov,mp4,m4a,3gp,3g2,mj2", true},
        {"mj2", true},
        {",,mp4,", true},
        {"matroska,webm", false},
        {"MP4", false},  // exact comparison
        {"mp4v", false},
        {",,,", false},
        {"", false},
    };
    for (const auto& [container, apple] : cases) {
        MediaInfo info;
        info.container = container;
        EXPECT_EQ(info.isAppleContainer(), apple) << container;
    }
}

}  // namespace
}  // namespace telvane
