// `telvane probe`: the JSON form scripts rely on, the readable form, and its errors.
#include "CommandRun.h"
#include "common/MediaFixtures.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace telvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Gives the tests one generated movie with a video, an audio and a subtitle stream, in that order,
// which the index checks depend on. The language, title and flags set here are what the tests look
// for in the output. The movie is only read or copied, never changed.
class ProbeCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::MediaFixtures::available())
            GTEST_SKIP() << "ffmpeg is not installed";
        test::MovieSpec spec;
        spec.audio = {{"ac3", "5.1", "ger", "Surround", true}};
        spec.subtitles = {{"subrip", "eng", "Full", false, true}};
        movie_ = test::MediaFixtures::movie(spec);
    }
    fs::path movie_;
};

// Lists the keys in the order they were printed, which ordered_json keeps when parsing. Comparing
// with a vector therefore checks the order of the fields as well as their names.
std::vector<std::string> keys(const Json& object)
{
    std::vector<std::string> names;
    for (const auto& item : object.items())
        names.push_back(item.key());
    return names;
}

TEST_F(ProbeCommand, JsonForm)
{
    Tools::Output run = test::runTelvane({"probe", movie_.string(), "--json"});
    ASSERT_EQ(run.status, 0) << run.stderrText();
    // Text that is not JSON throws here, which fails the test.
    Json json = Json::parse(run.stdout);
    EXPECT_EQ(keys(json), (std::vector<std::string>{"container", "duration", "size", "streams"}));
    EXPECT_EQ(json["container"], "matroska,webm");
    EXPECT_TRUE(json["duration"].is_number_float());
    EXPECT_EQ(json["size"], fs::file_size(movie_));
    ASSERT_EQ(json["streams"].size(), 3u);
    // Each kind of stream carries the full set of keys, with null where a value does not apply, so
    // scripts need not test for a missing key.
    const std::vector<std::string> streamKeys{"index", "kind", "codec", "tag", "pixelFormat", "width", "height", "channels",
        "language", "title", "isDefault", "isForced"};
    for (const auto& stream : json["streams"])
        EXPECT_EQ(keys(stream), streamKeys);

    const Json& video = json["streams"][0];
    EXPECT_EQ(video["kind"], "video");
    EXPECT_EQ(video["codec"], "h264");
    EXPECT_EQ(video["pixelFormat"], "yuv420p");
    EXPECT_EQ(video["width"], 320);
    // The movie spec sets no language or title for the video, and that shows as null rather than
    // as an empty string.
    EXPECT_TRUE(video["language"].is_null());
    EXPECT_TRUE(video["title"].is_null());

    const Json& audio = json["streams"][1];
    EXPECT_EQ(audio["index"], 1);
    EXPECT_EQ(audio["kind"], "audio");
    EXPECT_EQ(audio["codec"], "ac3");
    EXPECT_TRUE(audio["pixelFormat"].is_null());
    // The 5.1 layout is five channels and one for bass, six in all.
    EXPECT_EQ(audio["channels"], 6);
    // The stream was tagged "ger"; the output uses the other three-letter code for German.
    EXPECT_EQ(audio["language"], "deu");
    EXPECT_EQ(audio["title"], "Surround");
    EXPECT_EQ(audio["isDefault"], true);

    const Json& subtitle = json["streams"][2];
    EXPECT_EQ(subtitle["kind"], "subtitle");
    EXPECT_EQ(subtitle["isForced"], true);
    EXPECT_EQ(subtitle["isDefault"], false);
}

TEST_F(ProbeCommand, ReadableForm)
{
    Tools::Output run = test::runTelvane({"probe", movie_.string()});
    ASSERT_EQ(run.status, 0) << run.stderrText();
    EXPECT_NE(run.stdout.find("container: matroska,webm\n"), std::string::npos) << run.stdout;
    EXPECT_NE(run.stdout.find("#1 audio ac3"), std::string::npos) << run.stdout;
    EXPECT_NE(run.stdout.find("language deu title \"Surround\" default"), std::string::npos) << run.stdout;
}

TEST_F(ProbeCommand, RelativeNamesStartingWithADash)
{
    // Run from inside the folder with the bare name, because a path in front would hide the dash.
    // The name equals an ffmpeg option apart from its extension, so it must not be taken for one.
    test::TempDir dir;
    fs::copy_file(movie_, dir / "-i.mkv");
    Tools::Output run = test::runTelvane({"probe", "-i.mkv", "--json"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.stderrText();
    EXPECT_EQ(Json::parse(run.stdout)["streams"].size(), 3u);
}

TEST_F(ProbeCommand, Errors)
{
    test::TempDir dir;
    fs::path empty = dir.write("empty.mkv", "");
    Tools::Output bad = test::runTelvane({"probe", empty.string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.stdout, "");
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // prefix.
    EXPECT_EQ(bad.stderrText().rfind("telvane: Couldn't read the file: ", 0), 0u) << bad.stderrText();
    EXPECT_NE(bad.stderrText().find("Invalid data found when processing input"), std::string::npos);

    // Mistakes in the arguments exit with 2, unlike the unreadable file above, which exits with 1.
    EXPECT_EQ(test::runTelvane({"probe"}).status, 2);
    EXPECT_EQ(test::runTelvane({"probe", "a.mkv", "b.mkv"}).status, 2);
    EXPECT_EQ(test::runTelvane({"probe", "a.mkv", "--yaml"}).status, 2);
}

}  // namespace
}  // namespace telvane
