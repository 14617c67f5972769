// The ffmpeg command line of a plan, group by group.
#include "prepare/Plan.h"

#include "PlanFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace telvane {
namespace {

using namespace test;
using Args = std::vector<std::string>;

// The first field lists preferred languages and the second is the locale for display names, so an
// English sidecar gets the title "English" and can become the default track.
const UserLocale english{{"eng"}, "en_US"};
// The second field stays empty here; the VAAPI cases below put the device path in it.
const HevcEncoder videotoolbox{HevcEncoder::Kind::videotoolbox, {}};

// Joins with single spaces for readable comparisons. Argument boundaries are lost, since
// "title=Dutch (forced)" as one argument looks the same as two, so tests that care about
// boundaries compare lists from after() instead.
std::string joined(const Args& args)
{
    std::string text;
    for (const auto& arg : args)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

// Compares whole arguments, so an option that carries a track index, such as "-metadata:s:s:0", is
// not found by its prefix.
bool contains(const Args& args, const std::string& arg) { return std::find(args.begin(), args.end(), arg) != args.end(); }

// The arguments that follow the first `arg`.
Args after(const Args& args, const std::string& arg, size_t count)
{
    auto found = std::find(args.begin(), args.end(), arg);
    // The distance to the end includes the found argument itself, so count arguments follow only
    // if it is larger than count. With the match in last place and count 1, the distance is 1 and
    // the result is empty, which fails the caller's comparison instead of reading past the end.
    if (found == args.end() || size_t(args.end() - found) <= count)
        return {};
    return Args(found + 1, found + 1 + long(count));
}

// The movie is input 0 and the sidecar input 1, hence "-map 1:0" for its only stream. The reserve
// is taken from the plan, so this test checks where it is placed and not its size. The encoder is
// passed but leaves no trace, because the video is copied.
TEST(PlanArguments, TheExampleCommandLine)
{
    // Matroska with HEVC needing the hvc1 tag, E-AC-3 copied, one UTF-8 English sidecar.
    MediaInfo info = movieWith({videoStream(0, "hevc", "yuv420p10le", 3840, 2160, "[0][0][0][0]"), audioStream(1, "eac3", 6, "eng", true)},
        "matroska,webm", 5400);
    Plan plan = Plan::make(info, {sidecar("/movies/Film.en.srt", "eng")}, false, english);
    EXPECT_EQ(joined(plan.ffmpegArguments("/movies/Film.mkv", "/movies/Film.mp4.part", false, videotoolbox)),
        "-y -nostdin -hide_banner -loglevel error -progress pipe:1 -nostats -i /movies/Film.mkv -i /movies/Film.en.srt "
        "-map 0:0 -map 0:1 -map 1:0 -c:v copy -tag:v hvc1 -c:a copy -c:s mov_text -metadata:s:s:0 language=eng "
        "-metadata:s:s:0 title=English -metadata:s:s:0 handler_name=English -disposition:s:0 default "
        "-avoid_negative_ts make_zero -moov_size " + std::to_string(plan.moovReserve) + " -truncate 0 -f mp4 /movies/Film.mp4.part");
}

TEST(PlanArguments, ReencodeWithEachEncoder)
{
    using Kind = HevcEncoder::Kind;
    // The video field holds what must stand between the stream mapping and "-avoid_negative_ts";
    // the rest of the line is the same for each case.
    struct Case {
        HevcEncoder encoder;
        bool tenBit;
        const char* video;
    };
    // The encoders differ in more than the codec name. VAAPI names its device and converts in a
    // filter before the upload, so it has no -pix_fmt, and 8-bit VideoToolbox gets no -profile:v.
    // The bit rate stays 24M because each case has the same picture size.
    const Case cases[] = {
        {videotoolbox, true, "-c:v hevc_videotoolbox -b:v 24M -tag:v hvc1 -allow_sw 1 -profile:v main10 -pix_fmt p010le"},
        {videotoolbox, false, "-c:v hevc_videotoolbox -b:v 24M -tag:v hvc1 -allow_sw 1 -pix_fmt nv12"},
        {{Kind::x265, {}}, true, "-c:v libx265 -b:v 24M -tag:v hvc1 -profile:v main10 -pix_fmt yuv420p10le -x265-params log-level=error"},
        {{Kind::x265, {}}, false, "-c:v libx265 -b:v 24M -tag:v hvc1 -profile:v main -pix_fmt yuv420p -x265-params log-level=error"},
        {{Kind::nvenc, {}}, true, "-c:v hevc_nvenc -b:v 24M -tag:v hvc1 -profile:v main10 -pix_fmt p010le"},
        {{Kind::qsv, {}}, false, "-c:v hevc_qsv -b:v 24M -tag:v hvc1 -profile:v main -pix_fmt nv12"},
        {{Kind::vaapi, "/dev/dri/renderD129"}, true,
            "-vaapi_device /dev/dri/renderD129 -vf format=p010le|vaapi,hwupload -c:v hevc_vaapi -b:v 24M -tag:v hvc1 -profile:v main10"},
        {{Kind::vaapi, "/dev/dri/renderD128"}, false,
            "-vaapi_device /dev/dri/renderD128 -vf format=nv12|vaapi,hwupload -c:v hevc_vaapi -b:v 24M -tag:v hvc1 -profile:v main"},
    };
    for (const Case& c : cases) {
        // VP9 is what forces the re-encode, and the source's pixel format alone decides between
        // the 8-bit and 10-bit arguments. Without audio and subtitles, no other group appears in
        // the line.
        MediaInfo info = movieWith({videoStream(0, "vp9", c.tenBit ? "yuv420p10le" : "yuv420p", 3840, 2160)});
        Plan plan = Plan::make(info, {}, false, english);
        // The reserve is written out as a number here, so a change in how it is calculated shows
        // up in this test. It must not vary with bit depth or encoder.
        EXPECT_EQ(joined(plan.ffmpegArguments("/m/F.mkv", "/out", false, c.encoder)),
            std::string("-y -nostdin -hide_banner -loglevel error -progress pipe:1 -nostats -i /m/F.mkv -map 0:0 ") + c.video +
                " -avoid_negative_ts make_zero -moov_size 2183600 -truncate 0 -f mp4 /out");
    }
}

TEST(PlanArguments, TheEncoderIsPartOfTheList)
{
    // The fingerprint is built from this list, so another encoder must give another list.
    Plan plan = Plan::make(movieWith({videoStream(0, "vp9", "yuv420p")}), {}, false, english);
    // The plan is made without knowing the encoder, which only enters when the arguments are
    // built. Both lists therefore come from one plan and can differ only through the encoder.
    EXPECT_NE(plan.ffmpegArguments("/m/F.mkv", "/out", false, HevcEncoder{HevcEncoder::Kind::x265, {}}),
        plan.ffmpegArguments("/m/F.mkv", "/out", false, HevcEncoder{HevcEncoder::Kind::nvenc, {}}));
    // A copied video does not depend on it.
    Plan copy = Plan::make(movieWith({videoStream(0, "h264", "yuv420p")}), {}, false, english);
    EXPECT_EQ(copy.ffmpegArguments("/m/F.mkv", "/out", false, HevcEncoder{HevcEncoder::Kind::x265, {}}),
        copy.ffmpegArguments("/m/F.mkv", "/out", false, HevcEncoder{HevcEncoder::Kind::nvenc, {}}));
}

TEST(PlanArguments, GroupsThatDependOnThePlan)
{
    MediaInfo bare = movieWith({videoStream(0, "h264", "yuv420p")});
    Args noAudioNoSubtitles = Plan::make(bare, {}, false, english).ffmpegArguments("/m/F.mkv", "/out", false, videotoolbox);
    EXPECT_EQ(std::count(noAudioNoSubtitles.begin(), noAudioNoSubtitles.end(), "-map"), 1);
    EXPECT_FALSE(contains(noAudioNoSubtitles, "-c:a"));
    EXPECT_FALSE(contains(noAudioNoSubtitles, "-c:s"));
    EXPECT_FALSE(contains(noAudioNoSubtitles, "-tag:v"));  // copied without a retag
    for (const auto& arg : noAudioNoSubtitles) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. It is needed because these options end in a track number.
        EXPECT_EQ(arg.rfind("-metadata:s:s:", 0), std::string::npos);
        EXPECT_EQ(arg.rfind("-disposition:s:", 0), std::string::npos);
    }

    // The audio stream has index 4 although it is second in the list, so "-map 0:4" below proves
    // that the stream's own index is used, not its position.
    MediaInfo audio = movieWith({videoStream(0, "h264", "yuv420p"), audioStream(4, "truehd", 8, "eng")});
    Args encoded = Plan::make(audio, {}, false, english).ffmpegArguments("/m/F.mkv", "/out", false, videotoolbox);
    // Eight TrueHD channels come out as six AAC channels at 448k.
    EXPECT_EQ(after(encoded, "-c:a", 5), (Args{"aac", "-ac", "6", "-b:a", "448k"}));
    EXPECT_EQ(after(encoded, "-nostats", 6), (Args{"-i", "/m/F.mkv", "-map", "0:0", "-map", "0:4"}));
}

TEST(PlanArguments, SubtitleLabelsAndFlags)
{
    // Output tracks are numbered anew with the sidecar first: the Dutch file becomes s:0, stream 3
    // becomes s:1 and stream 5 becomes s:2.
    MediaInfo info = movieWith({videoStream(0, "h264", "yuv420p"), subtitleStream(3, "subrip", std::nullopt),
        subtitleStream(5, "ass", "eng", "Signs", true)});
    Plan plan = Plan::make(info, {sidecar("/m/F.forced.srt", "nld", false, true)}, false, english);
    // No entry qualifies as the default here; set one by hand to see both flags together.
    plan.subtitles[2].isDefault = true;
    Args args = plan.ffmpegArguments("/m/F.mkv", "/out", false, videotoolbox);
    std::string text = joined(args);
    // The expected text runs unbroken from the first -map to the index group, so an extra argument
    // in between fails too. Track s:1 has neither language nor title and gets no metadata, but
    // still an explicit disposition of 0, since ffmpeg would otherwise take over the flags of the
    // input stream.
    EXPECT_NE(text.find("-map 0:0 -map 1:0 -map 0:3 -map 0:5 -c:v copy -c:s mov_text "
                        "-metadata:s:s:0 language=nld -metadata:s:s:0 title=Dutch (forced) "
                        "-metadata:s:s:0 handler_name=Dutch (forced) -disposition:s:0 forced "
                        "-disposition:s:1 0 "
                        "-metadata:s:s:2 language=eng -metadata:s:s:2 title=Signs -metadata:s:s:2 handler_name=Signs "
                        "-disposition:s:2 default+forced -avoid_negative_ts"),
        std::string::npos)
        << text;
}

TEST(PlanArguments, CharacterEncodingOnlyBeforeItsOwnSidecar)
{
    Plan plan = Plan::make(movieWith({videoStream(0, "h264", "yuv420p")}),
        {sidecar("/m/F.en.srt", "eng"), sidecar("/m/F.nl.srt", "nld", false, false, "CP1252")}, false, english);
    Args args = plan.ffmpegArguments("/m/F.mkv", "/out", false, videotoolbox);
    // ffmpeg applies an input option to the next -i, so the encoding must stand directly before
    // the Dutch file. One place earlier it would decode the English file as CP1252.
    EXPECT_EQ(after(args, "-nostats", 8),
        (Args{"-i", "/m/F.mkv", "-i", "/m/F.en.srt", "-sub_charenc", "CP1252", "-i", "/m/F.nl.srt"}));
    EXPECT_EQ(std::count(args.begin(), args.end(), "-sub_charenc"), 1);
}

TEST(PlanArguments, FaststartChangesOnlyTheIndexGroup)
{
    // Video with a retag, audio and a subtitle track fill the other groups, so a change in one of
    // them would be noticed.
    Plan plan = Plan::make(movieWith({videoStream(0, "hevc", "yuv420p", 1920, 1080, "hev1"), audioStream(1, "aac", 2, "eng"),
                               subtitleStream(2, "subrip", "eng")},
                               "matroska,webm", 7200),
        {}, false, english);
    Args reserve = plan.ffmpegArguments("/m/F.mkv", "/out", false, videotoolbox);
    Args faststart = plan.ffmpegArguments("/m/F.mkv", "/out", true, videotoolbox);
    // The loop below reads both lists with one index, so unequal lengths have to stop the test
    // here.
    ASSERT_EQ(reserve.size(), faststart.size());
    std::vector<size_t> differing;
    for (size_t i = 0; i < reserve.size(); ++i)
        if (reserve[i] != faststart[i])
            differing.push_back(i);
    ASSERT_EQ(differing.size(), 2u);
    EXPECT_EQ(reserve[differing[0]], "-moov_size");
    EXPECT_EQ(reserve[differing[1]], std::to_string(plan.moovReserve));
    EXPECT_EQ(faststart[differing[0]], "-movflags");
    EXPECT_EQ(faststart[differing[1]], "+faststart");
    // Five arguments follow the value, at size - 5 to size - 1, which puts the value itself at
    // size - 6.
    EXPECT_EQ(differing[1], reserve.size() - 6);  // just before "-truncate" "0", "-f" "mp4" and the output
}

TEST(PlanArguments, PathsAreNeverOptions)
{
    Plan plan = Plan::make(movieWith({videoStream(0, "h264", "yuv420p")}), {sidecar("-x.srt", "eng")}, false, english);
    Args args = plan.ffmpegArguments("-y.mkv", "-out.mp4", false, videotoolbox);
    // A relative path that starts with a dash gets "./" in front. This matters most for the
    // output, which no option introduces: ffmpeg would read "-out.mp4" as an option.
    EXPECT_EQ(after(args, "-nostats", 4), (Args{"-i", "./-y.mkv", "-i", "./-x.srt"}));
    EXPECT_EQ(args.back(), "./-out.mp4");
    // Absolute paths, with spaces and any characters, stay as they are.
    Args plain = plan.ffmpegArguments("/m/My Film (2019) ü.mkv", "/m/My Film.mp4.part", false, videotoolbox);
    // The path remains one list element without quotes or escapes, whatever spaces it contains.
    EXPECT_EQ(after(plain, "-nostats", 2), (Args{"-i", "/m/My Film (2019) ü.mkv"}));
    EXPECT_EQ(plain.back(), "/m/My Film.mp4.part");
}

}  // namespace
}  // namespace telvane
