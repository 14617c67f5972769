// The command line of a plan, run by the real ffmpeg: what it writes is what the plan said.
#include "prepare/Plan.h"

#include "PlanFixtures.h"
#include "common/MediaFixtures.h"
#include "common/TestSupport.h"
#include "prepare/MediaProbe.h"
#include "prepare/Tools.h"

#include <gtest/gtest.h>

namespace telvane {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(PlanRun, RepackWithSidecarsAndEmbeddedText)
{
    if (!test::MediaFixtures::available())
        GTEST_SKIP() << "ffmpeg is not installed";
    test::MovieSpec spec;
    spec.video->codec = "hevc";
    spec.video->pixelFormat = "yuv420p10le";
    spec.audio = {{"eac3", "5.1", "eng", std::nullopt, true}, {"dts", "5.1", "fra"}};
    spec.subtitles = {{"hdmv_pgs_subtitle", "eng"}, {"subrip", "fra", std::nullopt, false, true}};
    fs::path source = test::MediaFixtures::movie(spec);

    test::TempDir dir;
    // "Café" in Windows-1252, which ffmpeg must read with the encoding the plan passes.
    fs::path latin = dir.write("Film.nl.srt", "1\n00:00:00,100 --> 00:00:00,900\nCaf\xe9\n\n");
    std::vector<Sidecar> sidecars{test::sidecar(test::MediaFixtures::subRipFile().string(), "eng", true),
        test::sidecar(latin.string(), "nld", false, false, "CP1252")};
    MediaInfo info = MediaProbe::probe(source, *Tools::ffprobe());
    Plan plan = Plan::make(info, sidecars, false, UserLocale{{"eng"}, "en_US"});

    fs::path output = dir / "Film.mp4.part";
    Tools::Output run = Tools::run(*Tools::ffmpeg(), plan.ffmpegArguments(source, output, false));
    ASSERT_EQ(run.status, 0) << run.stderrText();
    EXPECT_EQ(run.stderrText(), "");
    EXPECT_NE(run.stdout.find("out_time_us="), std::string::npos);  // the progress report

    EXPECT_EQ(test::MediaFixtures::probeEntries(output, "stream=codec_name,codec_tag_string:stream_tags=language"),
        (Lines{"codec_name=hevc", "codec_tag_string=hvc1", "TAG:language=und", "codec_name=eac3", "codec_tag_string=ec-3", "TAG:language=eng",
            "codec_name=mov_text", "codec_tag_string=tx3g", "TAG:language=eng", "codec_name=mov_text",
            "codec_tag_string=tx3g", "TAG:language=nld", "codec_name=mov_text", "codec_tag_string=tx3g", "TAG:language=fra"}));
    // The English sidecar is the default track (SDH or not, it is the preferred language); the
    // embedded French one keeps its forced flag.
    EXPECT_EQ(test::MediaFixtures::probeEntries(output, "stream_disposition=default,forced"),
        (Lines{"DISPOSITION:default=1", "DISPOSITION:forced=0", "DISPOSITION:default=1", "DISPOSITION:forced=0",
            "DISPOSITION:default=1", "DISPOSITION:forced=0", "DISPOSITION:default=0", "DISPOSITION:forced=0",
            "DISPOSITION:default=0", "DISPOSITION:forced=1"}));
    Lines handlers = test::MediaFixtures::probeEntries(output, "stream_tags=handler_name");
    ASSERT_EQ(handlers.size(), 5u);
    EXPECT_EQ(handlers[2], "TAG:handler_name=English (SDH) · cue");
    EXPECT_EQ(handlers[3], "TAG:handler_name=Dutch · Film.nl");

    // The Windows-1252 text arrived as UTF-8.
    Tools::Output text = Tools::run(*Tools::ffmpeg(),
        {"-nostdin", "-loglevel", "error", "-i", output.string(), "-map", "0:s:1", "-f", "srt", "-"});
    EXPECT_NE(text.stdout.find("Caf\xc3\xa9"), std::string::npos) << text.stdout;
}

}  // namespace
}  // namespace telvane
