// Finding the HEVC encoder by trial, and real encodes with the arguments a plan produces.
#include "prepare/HevcEncoder.h"

#include "common/MediaFixtures.h"
#include "common/TestSupport.h"
#include "prepare/MediaProbe.h"
#include "prepare/Plan.h"
#include "prepare/Tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace telvane {
namespace {

namespace fs = std::filesystem;
using Kind = HevcEncoder::Kind;

// Checks how an HEVC encoder is chosen by trial, then what real encodes produce. The first tests
// do not depend on the machine: candidates() gets a made-up device directory and detect() a shell
// script in place of ffmpeg. The RealEncode tests run the installed ffmpeg and are skipped without
// it. The one that expects libx265 is also skipped where machineHasGpu() finds a render node or an
// NVIDIA device, since a hardware encoder could win there.
bool machineHasGpu()
{
    std::error_code error;
    // With an error code, a missing /dev/dri ends the loop at once instead of throwing.
    for (auto it = fs::directory_iterator("/dev/dri", error); !error && it != fs::directory_iterator(); it.increment(error))
        if (it->path().filename().string().rfind("renderD", 0) == 0)
            return true;
    return fs::exists("/dev/nvidia0", error);
}

TEST(HevcEncoder, CandidatesInOrder)
{
    test::TempDir dri;
    // Written in descending order, so the expected 128 before 129 does not come from the order of
    // creation. card0 must not become a candidate.
    dri.write("renderD129", "");
    dri.write("renderD128", "");
    dri.write("card0", "");
    std::vector<HevcEncoder> expected{{Kind::vaapi, dri / "renderD128"}, {Kind::vaapi, dri / "renderD129"}, {Kind::nvenc, {}},
        {Kind::qsv, {}}, {Kind::x265, {}}};
    EXPECT_EQ(HevcEncoder::candidates(dri.path()), expected);
    // A missing directory costs just the VAAPI entries and is no error.
    EXPECT_EQ(HevcEncoder::candidates(dri / "missing"),
        (std::vector<HevcEncoder>{{Kind::nvenc, {}}, {Kind::qsv, {}}, {Kind::x265, {}}}));
}

TEST(HevcEncoder, DetectTakesTheFirstThatWorks)
{
    // A stand-in ffmpeg that only accepts libx265 and hevc_qsv, and records what it was asked.
    test::TempDir dir;
    fs::path log = dir / "tried.txt";
    // The script first logs the encoder names among its arguments and then decides, so refused
    // trials are recorded too.
    fs::path ffmpeg = dir.write("ffmpeg",
        "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in hevc_*|libx265) echo \"$a\" >> \"" + log.string() +
            "\";; esac; done\n"
            "for a in \"$@\"; do [ \"$a\" = hevc_qsv ] || [ \"$a\" = libx265 ] && exit 0; done\nexit 1\n");
    ::chmod(ffmpeg.c_str(), 0755);
    std::vector<HevcEncoder> candidates{{Kind::vaapi, "/dev/dri/renderD128"}, {Kind::nvenc, {}}, {Kind::qsv, {}}, {Kind::x265, {}}};
    EXPECT_EQ(HevcEncoder::detect(ffmpeg, false, candidates), (HevcEncoder{Kind::qsv, {}}));
    // libx265 would work as well but is absent from the log: the search stops at the first
    // success.
    EXPECT_EQ(test::readFile(log), "hevc_vaapi\nhevc_nvenc\nhevc_qsv\n");

    // Nothing works: libx265 all the same, so the failure shows in ffmpeg's own message later.
    EXPECT_EQ(HevcEncoder::detect(ffmpeg, false, {{Kind::nvenc, {}}}), (HevcEncoder{Kind::x265, {}}));
    // An ffmpeg that cannot be started ends like one that refuses each trial, in the libx265
    // fallback.
    EXPECT_EQ(HevcEncoder::detect(dir / "no-ffmpeg", false, candidates), (HevcEncoder{Kind::x265, {}}));
}

class RealEncode : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running. The bodies dereference Tools::ffmpeg()
    // without a check of their own and rely on this.
    void SetUp() override
    {
        if (!test::MediaFixtures::available())
            GTEST_SKIP() << "ffmpeg is not installed";
    }
};

TEST_F(RealEncode, TrialFindsLibx265WithoutAGpu)
{
    if (machineHasGpu())
        GTEST_SKIP() << "this machine has a GPU encoder to find";
    for (bool tenBit : {false, true})
        EXPECT_EQ(HevcEncoder::detect(*Tools::ffmpeg(), tenBit, HevcEncoder::candidates()), (HevcEncoder{Kind::x265, {}}));
    EXPECT_EQ(HevcEncoder::detected(true), (HevcEncoder{Kind::x265, {}}));
}

TEST_F(RealEncode, PlanArgumentsGiveHvc1InMainAndMain10)
{
    struct Case {
        const char* pixelFormat;
        const char* profile;
    };
    const Case cases[] = {{"yuv420p", "Main"}, {"yuv420p10le", "Main 10"}};
    for (const Case& c : cases) {
        // MPEG-2 is never copied, so the plan re-encodes with this machine's encoder.
        test::MovieSpec spec;
        spec.video->codec = "mpeg2video";
        // The source is 8-bit in both cases. Just the probed pixel format is changed afterwards,
        // so Main 10 in the output has to come from the plan's arguments.
        spec.video->pixelFormat = "yuv420p";
        spec.audio = {{"mp2", "stereo", "eng"}};
        fs::path source = test::MediaFixtures::movie(spec);
        MediaInfo info = MediaProbe::probe(source, *Tools::ffprobe());
        info.streams[0].pixelFormat = c.pixelFormat;  // pretend, to ask for the bit depth
        Plan plan = Plan::make(info, {}, false, UserLocale{{"eng"}, "en_US"});
        ASSERT_TRUE(plan.video.encode());

        test::TempDir dir;
        // ffmpeg normally guesses the container from the file ending, which .part hides, so the
        // run succeeds only if the arguments name the format.
        fs::path output = dir / "Film.mp4.part";
        Tools::Output run = Tools::run(*Tools::ffmpeg(), plan.ffmpegArguments(source, output, false));
        ASSERT_EQ(run.status, 0) << run.stderrText();
        EXPECT_EQ(run.stderrText(), "");  // nothing but errors on standard error
        // Apple players expect HEVC in MP4 under the tag hvc1, not hev1. The mp2 track is
        // re-encoded too and comes out as AAC.
        EXPECT_EQ(test::MediaFixtures::probeEntries(output, "stream=codec_name,codec_tag_string,profile"),
            (std::vector<std::string>{"codec_name=hevc", std::string("profile=") + c.profile, "codec_tag_string=hvc1",
                "codec_name=aac", "profile=LC", "codec_tag_string=mp4a"}))
            << c.pixelFormat;
    }
}

}  // namespace
}  // namespace telvane
