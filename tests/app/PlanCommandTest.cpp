// `telvane plan`: the JSON form scripts rely on, the readable form, and its errors.
#include "CommandRun.h"
#include "common/MediaFixtures.h"
#include "common/TestSupport.h"
#include "prepare/HevcEncoder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace telvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Each test runs the built program on movies copied into a folder of its own. GoogleTest makes a
// new fixture object per test, so what one test writes beside a movie, such as a prepared file,
// cannot change the plan of another.
class PlanCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::MediaFixtures::available())
            GTEST_SKIP() << "ffmpeg is not installed";
    }
    // A copy of the movie `spec` describes, in the test's folder, named `name`.
    fs::path place(const test::MovieSpec& spec, const std::string& name)
    {
        fs::path file = dir_ / name;
        // copy_file throws when the target exists, so a test can place each name only once.
        fs::copy_file(test::MediaFixtures::movie(spec), file);
        return file;
    }
    // The parsed output of `telvane plan --json`. After a failed run it is a null value, so the
    // caller's comparisons fail instead of the parser throwing on empty text. The status check is
    // an EXPECT because ASSERT cannot be used in a function that returns a value.
    Json plan(const fs::path& file, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"plan", file.string(), "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        Tools::Output run = test::runTelvane(args);
        EXPECT_EQ(run.status, 0) << run.stderrText();
        return run.status == 0 ? Json::parse(run.stdout) : Json();
    }
    test::TempDir dir_;
};

// The keys in the order they were printed. That needs ordered_json; the plain json type would sort
// them by name and hide a change of order.
std::vector<std::string> keys(const Json& object)
{
    std::vector<std::string> names;
    for (const auto& item : object.items())
        names.push_back(item.key());
    return names;
}

TEST_F(PlanCommand, JsonForm)
{
    test::MovieSpec spec;
    spec.video->codec = "hevc";
    // The streams are numbered video 0, audio 1, the image subtitle 2 and the two text subtitles 3
    // and 4. The indexes and -map arguments below rest on that order.
    spec.audio = {{"eac3", "5.1", "eng", std::nullopt, true}};
    // In an English locale the English text track is the default, SDH or not, as the only one.
    spec.subtitles = {{"hdmv_pgs_subtitle", "eng"}, {"subrip", "eng", "English CC"}, {"subrip", "fra"}};
    fs::path file = place(spec, "My Film.mkv");
    Json json = plan(file);
    EXPECT_EQ(keys(json),
        (std::vector<std::string>{"video", "videoIndex", "audio", "audioIndex", "subtitles", "skippedBitmapSubtitles",
            "containerIsApple", "moovReserve", "subtitleTitles", "appleNative", "stage", "receiverPath", "receiverPathReason", "output", "arguments"}));
    // HEVC is copied but retagged, which shows up again as "-tag:v hvc1" in the arguments. Fields
    // that only an encode needs stay null rather than being left out, so the key list is the same
    // for both modes.
    EXPECT_EQ(json["video"], Json::parse(R"({"mode": "copy", "retag": "hvc1", "tenBit": null, "bitrate": null})"));
    EXPECT_EQ(json["videoIndex"], 0);
    EXPECT_EQ(json["audio"], Json::parse(R"({"mode": "copy", "channels": null, "bitrate": null})"));
    EXPECT_EQ(json["audioIndex"], 1);
    // The index is the stream's number in the source, not its place in this list, so the skipped
    // image track leaves a gap before 3. Nothing but its title marks the first track as SDH here.
    EXPECT_EQ(json["subtitles"], Json::parse(R"([
        {"source": "embedded", "index": 3, "language": "eng", "title": "English CC", "isDefault": true, "isForced": false, "isSDH": true},
        {"source": "embedded", "index": 4, "language": "fra", "title": null, "isDefault": false, "isForced": false, "isSDH": false}
    ])"));
    EXPECT_EQ(json["skippedBitmapSubtitles"], 1);
    EXPECT_EQ(json["containerIsApple"], false);
    EXPECT_EQ(json["moovReserve"], 2'190'800);  // a minute at least, two text tracks
    // A track without a title is shown under the name of its language. The arguments below still
    // write only "language=fra" for it, with no title.
    EXPECT_EQ(json["subtitleTitles"], Json::parse(R"(["English CC", "French"])"));
    EXPECT_EQ(json["appleNative"], false);
    EXPECT_EQ(json["stage"], "Repacking for Apple TV, no re-encode · 1 image subtitle track(s) left out");
    // A repack keeps the whole-file path.
    EXPECT_EQ(json["receiverPath"], "file");
    // The XXXXXX is still unfilled in a plan, so the whole path can be compared exactly.
    fs::path part = dir_ / "My Film.mp4.XXXXXX.part";
    EXPECT_EQ(json["output"], part.string());
    // Order counts in this comparison. -moov_size repeats moovReserve from above, and the second
    // subtitle's disposition is cleared explicitly so that only the first is the default.
    EXPECT_EQ(json["arguments"],
        Json({"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-progress", "pipe:1", "-nostats", "-i", file.string(),
            "-map", "0:0", "-map", "0:1", "-map", "0:3", "-map", "0:4", "-c:v", "copy", "-tag:v", "hvc1", "-c:a", "copy",
            "-c:s", "mov_text", "-metadata:s:s:0", "language=eng", "-metadata:s:s:0", "title=English CC",
            "-metadata:s:s:0", "handler_name=English CC", "-disposition:s:0", "default", "-metadata:s:s:1", "language=fra",
            "-disposition:s:1", "0", "-avoid_negative_ts", "make_zero", "-moov_size", "2190800", "-truncate", "0", "-f", "mp4", part.string()}));
}

TEST_F(PlanCommand, AppleNativeAndForcedReencode)
{
    test::MovieSpec spec;
    spec.container = "mp4";
    spec.audio = {{}};
    fs::path file = place(spec, "Clip.mp4");
    Json native = plan(file);
    EXPECT_EQ(native["appleNative"], true);
    EXPECT_EQ(native["containerIsApple"], true);
    // Clip.mp4 is the source itself, so the output takes the "(Telvane)" name even though this
    // movie is sent as it is.
    EXPECT_EQ(native["output"], (dir_ / "Clip (Telvane).mp4.XXXXXX.part").string());
    EXPECT_EQ(native["receiverPath"], "source");

    Json forced = plan(file, {"--force-transcode"});
    EXPECT_EQ(forced["appleNative"], false);
    EXPECT_EQ(forced["video"], Json::parse(R"({"mode": "encode", "retag": null, "tenBit": false, "bitrate": "5M"})"));
    EXPECT_EQ(forced["audio"]["mode"], "copy");
    // The stage names hardware only where this machine's encoder is hardware.
    EXPECT_EQ(forced["stage"], HevcEncoder::detected(false).kind == HevcEncoder::Kind::x265
            ? "Re-encoding video for Apple TV"
            : "Re-encoding video for Apple TV (hardware)");
    // A video re-encode goes to a receiver while it is being encoded.
    EXPECT_EQ(forced["receiverPath"], "stream");
    EXPECT_NE(forced["receiverPathReason"].get<std::string>().find("re-encoded"), std::string::npos);
    const Json& args = forced["arguments"];
    // The encoder's name depends on the machine, so only the value after -c:v is looked at, and
    // only to see that it is not a copy. The ASSERT has to come before the iterator is read.
    auto codec = std::find(args.begin(), args.end(), "-c:v");
    ASSERT_NE(codec, args.end());
    EXPECT_NE(*(codec + 1), "copy");
}

TEST_F(PlanCommand, SaysReuseWhileAFreshPreparedFileExists)
{
    test::MovieSpec spec;
    spec.video->codec = "mpeg4";
    spec.audio = {{}};
    fs::path file = place(spec, "Old.mkv");
    // Without a prepared file the answer is "stream", so the "reuse" further down can only come
    // from the prepare run in between.
    EXPECT_EQ(plan(file)["receiverPath"], "stream");
    Tools::Output prepared = test::runTelvane({"prepare", file.string()});
    ASSERT_EQ(prepared.status, 0) << prepared.stderrText();

    Json again = plan(file);
    EXPECT_EQ(again["receiverPath"], "reuse");
    EXPECT_EQ(again["stage"], "Prepared earlier, reusing");
    Tools::Output readable = test::runTelvane({"plan", file.string()});
    EXPECT_NE(readable.stdout.find("to a receiver: the prepared file " + (dir_ / "Old.mp4").string() + " ("),
        std::string::npos) << readable.stdout;
    // A forced re-encode never reuses, nor does a changed source.
    EXPECT_EQ(plan(file, {"--force-transcode"})["receiverPath"], "stream");
    // Moving the source's time makes the prepared file stale. This has to follow the forced check
    // above, which would otherwise get "stream" for this reason and prove nothing.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_EQ(plan(file)["receiverPath"], "stream");
}

// Film.mp4 is the name a plan would normally take, as My Film.mp4 is in JsonForm. Here a file that
// no prepare run wrote holds it, so the plan moves to another name.
TEST_F(PlanCommand, NeverPlansOverAUsersFile)
{
    fs::path file = place(test::MovieSpec{}, "Film.mkv");
    dir_.write("Film.mp4", "the user's own file");
    EXPECT_EQ(plan(file)["output"], (dir_ / "Film (Telvane).mp4.XXXXXX.part").string());
    EXPECT_EQ(test::readFile(dir_ / "Film.mp4"), "the user's own file");
}

TEST_F(PlanCommand, ReadableForm)
{
    test::MovieSpec spec;
    // 5.1 is six channels, which is where the "6 channels" of the audio line comes from.
    spec.audio = {{"truehd", "5.1", "eng"}};
    fs::path file = place(spec, "Film.mkv");
    Tools::Output run = test::runTelvane({"plan", file.string()});
    ASSERT_EQ(run.status, 0) << run.stderrText();
    EXPECT_NE(run.stdout.find("video: copy (stream 0)\n"), std::string::npos) << run.stdout;
    EXPECT_NE(run.stdout.find("audio: encode to AAC, 6 channels, 448k (stream 1)\n"), std::string::npos) << run.stdout;
    EXPECT_NE(run.stdout.find("stage: Repacking, re-encoding audio only\n"), std::string::npos) << run.stdout;
    // Encoding only the audio keeps the whole-file path; a video re-encode is streamed instead.
    EXPECT_NE(run.stdout.find("to a receiver: the prepared file once it is written (only the audio is re-encoded"),
        std::string::npos) << run.stdout;
    // One argument per line.
    EXPECT_NE(run.stdout.find("arguments:\n  -y\n  -nostdin\n"), std::string::npos) << run.stdout;
    // The path stands alone on its line, indented by two spaces and without quotes.
    EXPECT_NE(run.stdout.find("\n  " + file.string() + "\n"), std::string::npos) << run.stdout;
}

TEST_F(PlanCommand, Errors)
{
    test::MovieSpec cover;
    cover.container = "m4a";
    cover.video.reset();
    cover.audio = {{}};
    // ffmpeg lists a cover picture as a video stream, so this song checks that such a picture does
    // not pass for a movie.
    cover.coverPicture = true;
    Tools::Output noVideo = test::runTelvane({"plan", place(cover, "Song.m4a").string(), "--json"});
    EXPECT_EQ(noVideo.status, 1);
    EXPECT_EQ(noVideo.stdout, "");
    EXPECT_EQ(noVideo.stderrText(), "telvane: No video stream found in that file.\n");

    Tools::Output text = test::runTelvane({"plan", dir_.write("notes.mkv", "not a movie").string()});
    EXPECT_EQ(text.status, 1);
    // Only the start is fixed; the reason after it is left open.
    EXPECT_EQ(text.stderrText().rfind("telvane: Couldn't read the file: ", 0), 0u) << text.stderrText();
    // A bad option gives 2, not the 1 of an unreadable file, although no Film.mkv was placed. It
    // also shows that --force is not taken as short for --force-transcode.
    EXPECT_EQ(test::runTelvane({"plan", "Film.mkv", "--force"}).status, 2);
}

}  // namespace
}  // namespace telvane
