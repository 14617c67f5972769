// The whole preparation against real ffmpeg on generated movies: the shortcut for Apple-native
// files, reuse, the index retry, failures, free space, cancellation and the part file.
#include "common/MediaFixtures.h"
#include "common/TestSupport.h"

#include "prepare/HevcEncoder.h"
#include "prepare/HevcEncoderCache.h"
#include "prepare/Plan.h"
#include "prepare/PrepareError.h"
#include "prepare/Preparer.h"
#include "prepare/PreparerOutput.h"
#include "prepare/Tools.h"
#include "support/Task.h"

#include <atomic>
#include <nlohmann/json.hpp>
#include <fstream>
#include <thread>
#include <utime.h>

namespace telvane {
namespace {

namespace fs = std::filesystem;
using test::MediaFixtures::probeEntries;

// The stage of a re-encode on this machine: hardware is named only for a hardware encoder.
std::string reencodingHere()
{
    // The expected text follows the encoder that detection picks here, so tests comparing a
    // re-encode note pass with and without a hardware encoder.
    return HevcEncoder::detected(false).kind == HevcEncoder::Kind::x265 ? "Re-encoding video for Apple TV"
                                                                        : "Re-encoding video for Apple TV (hardware)";
}

// Each test gets a fresh temporary folder, log capture and update list. Tests place a movie in the
// folder, run prepare() and then look at three traces: the returned Result, the files left behind
// and the log lines. The log and the updates pile up over several runs within one test, so a check
// about one run has to come before the next run or after a log.clear().
class PreparerTest : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running at all, so the bodies may use ffmpeg without
    // asking again.
    void SetUp() override
    {
        if (!test::MediaFixtures::available())
            GTEST_SKIP() << "needs ffmpeg";
    }

    // A copy of a generated movie in a folder of its own.
    fs::path place(const test::MovieSpec& spec, const std::string& name)
    {
        // The copy lets a test touch, lock or sit files beside the movie without changing the
        // generated one. Copying without an overwrite option throws if the name is taken, so a
        // name can be placed once per folder.
        fs::path movie = dir / name;
        fs::copy_file(test::MediaFixtures::movie(spec), movie);
        return movie;
    }
    fs::path addSidecar(const fs::path& movie, const std::string& suffix = ".en.srt")
    {
        // The suffix replaces the movie's last extension: "Film.mp4" with ".en.srt" gives
        // "Film.en.srt", beside the movie.
        fs::path sidecar = movie.parent_path() / (movie.stem().string() + suffix);
        fs::copy_file(test::MediaFixtures::subRipFile(), sidecar, fs::copy_options::overwrite_existing);
        return sidecar;
    }
    // Runs the real preparation with a stop token that can't be triggered and collects each update
    // in `updates`. Exceptions pass through to the test. It isn't meant for use from several
    // threads, because the list has no lock.
    Preparer::Result prepare(const fs::path& movie, bool force = false,
        const Preparer::Environment& environment = Preparer::standardEnvironment())
    {
        return Preparer::prepare(
            movie, force, [this](const Preparer::Update& u) { updates.push_back(u); }, {}, environment);
    }
    // Tells from the captured log whether an ffmpeg run was announced since the log was last
    // cleared.
    bool ranFfmpeg() const
    {
        // rfind with position 0 is a prefix test. The space after "ffmpeg" and the start of the
        // line matter: "notice: using external ffmpeg at ..." must not count as a run.
        for (const auto& line : log.lines())
            if (line.rfind("notice: ffmpeg ", 0) == 0)
                return true;
        return false;
    }
    // Looks through the movie's folder and the isolated videos folder, since prepared files may
    // land in either one.
    std::vector<fs::path> partFiles() const
    {
        std::vector<fs::path> found;
        for (const auto& root : {dir.path(), test::isolatedRoot() / "videos"}) {
            // The videos folder may not exist. With an error code the iterator then equals the end
            // iterator and the loop is skipped, where the plain constructor would throw.
            std::error_code error;
            // extension() takes the text from the last dot, so "Film.mp4.XXXXXX.part" matches
            // whatever stands in place of the X's.
            for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator(); ++it)
                if (it->path().extension() == ".part")
                    found.push_back(it->path());
        }
        return found;
    }

    test::TempDir dir;
    test::LogCapture log;
    std::vector<Preparer::Update> updates;
};

// Sets the container and one AAC track and leaves the video at the spec's defaults; the test below
// relies on the result needing no work.
test::MovieSpec h264Mp4()
{
    test::MovieSpec spec;
    spec.container = "mp4";
    spec.audio = {{"aac", "stereo", "eng"}};
    return spec;
}

TEST_F(PreparerTest, AnAppleNativeMovieIsPlayedAsItIsUnlessASidecarComesAlong)
{
    fs::path movie = place(h264Mp4(), "Film.mp4");
    Preparer::Result result = prepare(movie);
    EXPECT_EQ(result, (Preparer::Result{movie, "Already Apple-native, playing as is", {}}));
    // This has to come before the second prepare(): the log isn't cleared in between, and that run
    // does start ffmpeg.
    EXPECT_FALSE(ranFfmpeg());
    EXPECT_TRUE(log.contains("notice: using external ffmpeg at " + Tools::ffmpeg()->string()));
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.front(), (Preparer::Update{std::nullopt, "Looking at the file…", std::nullopt}));

    // The subtitles have to go inside the file, so a movie that was fine as it is now needs a new
    // one. The source already holds the name Film.mp4, hence "(Telvane)" in the result.
    addSidecar(movie);
    result = prepare(movie);
    EXPECT_EQ(result.file, dir / "Film (Telvane).mp4");
    EXPECT_EQ(result.note, "Repacking for Apple TV, no re-encode");
    EXPECT_EQ(result.subtitleTitles, std::vector<std::string>{"English"});
    EXPECT_TRUE(fs::exists(dir / ".Film (Telvane).mp4.telvane"));
    // Each entry is a whole "key=value" line, so the searches below need the full text. They don't
    // depend on the order of the streams.
    auto streams = probeEntries(result.file, "stream=codec_name:stream_tags=language,handler_name");
    EXPECT_NE(std::find(streams.begin(), streams.end(), "codec_name=mov_text"), streams.end());
    EXPECT_NE(std::find(streams.begin(), streams.end(), "TAG:language=eng"), streams.end());
    EXPECT_NE(std::find(streams.begin(), streams.end(), "TAG:handler_name=English"), streams.end());
    EXPECT_TRUE(partFiles().empty());
}

// The codec is already HEVC and just the tag differs, which is enough to rule out playing the file
// as it is.
TEST_F(PreparerTest, AnHevcStreamTaggedHev1IsRepackedAsHvc1)
{
    test::MovieSpec spec;
    spec.container = "mp4";
    spec.video->codec = "hevc";
    spec.video->tag = "hev1";
    fs::path movie = place(spec, "Series.mp4");
    Preparer::Result result = prepare(movie);
    EXPECT_EQ(result.file, dir / "Series (Telvane).mp4");
    auto streams = probeEntries(result.file, "stream=codec_name,codec_tag_string");
    EXPECT_NE(std::find(streams.begin(), streams.end(), "codec_tag_string=hvc1"), streams.end());
}

TEST_F(PreparerTest, AnEarlierResultIsReusedUntilSomethingChanges)
{
    test::MovieSpec spec;
    spec.audio = {{"aac", "stereo", "eng"}};
    fs::path movie = place(spec, "Film.mkv");
    EXPECT_EQ(prepare(movie).note, "Repacking for Apple TV, no re-encode");
    const fs::path prepared = dir / "Film.mp4";
    EXPECT_TRUE(fs::exists(prepared));

    // Returns true when the run did not reuse the earlier file. The comparison is with the exact
    // note, so a note with anything appended would count as prepared again. The expectation inside
    // also holds each run to the same output name.
    const auto preparesAgain = [&]() {
        log.clear();
        Preparer::Result result = prepare(movie);
        EXPECT_EQ(result.file, prepared);
        return result.note != "Prepared earlier, reusing";
    };
    EXPECT_FALSE(preparesAgain());

    ::utimbuf times{1'600'000'000, 1'600'000'000};  // touched: a new modification time
    ASSERT_EQ(::utime(movie.c_str(), &times), 0);
    // The modification time is part of the source's stamp in the fingerprint, so the old one no
    // longer matches. This run stores a new fingerprint, which is why the next call reuses again.
    EXPECT_TRUE(preparesAgain());
    EXPECT_FALSE(preparesAgain());

    // The movie itself stays unchanged here: gaining a sidecar, and losing it again below, must
    // each make the earlier result stale.
    fs::path sidecar = addSidecar(movie, ".nl.srt");
    EXPECT_TRUE(preparesAgain());
    EXPECT_FALSE(preparesAgain());
    fs::remove(sidecar);
    EXPECT_TRUE(preparesAgain());

    log.clear();
    // Nothing has changed since the last run, so the force flag alone has to cause the work.
    EXPECT_NE(prepare(movie, true).note, "Prepared earlier, reusing") << "a forced re-encode never reuses";
    EXPECT_TRUE(ranFfmpeg());

    // An empty prepared file with a matching fingerprint is not a result.
    std::ofstream(prepared, std::ios::trunc).close();
    // The double negative asks for true, that is, a new preparation. Truncating the file left its
    // fingerprint file in place, so the prepared file's own state has to give it away.
    EXPECT_FALSE(preparesAgain() == false);
}

// UTF-8 text as UTF-16 with a byte-order mark, in either byte order.
std::string utf16WithMark(const std::string& utf8, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    std::u16string units;
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        char32_t c = b;
        // The lead byte tells how many continuation bytes follow: 0xC3 is at least 0xC0 but below
        // 0xE0, so one.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (extra)
            c = b & (0x3F >> extra);
        // The mask above keeps the lead byte's payload bits and each continuation byte adds six.
        // For "é", C3 A9: 0xC3 & 0x1F is 0x03, then 0x03 << 6 | 0x29 is 0xE9.
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += 1 + extra;
        units.push_back(static_cast<char16_t>(c));  // the test texts stay in the basic plane
    }
    for (char16_t unit : units) {
        char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        // Braces build a string of exactly these two characters, zero bytes included. 0xE9 becomes
        // 00 E9 in big-endian order and E9 00 in little-endian order.
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return out;
}

// The text of the subtitle track `track` of a prepared file, as SubRip.
std::string subtitleText(const fs::path& file, int track)
{
    // "0:s:N" counts subtitle streams alone, from 0, whatever video and audio come before them.
    // The "-" sends the SubRip text to standard output, where it is picked up below.
    Tools::Output out = Tools::run(*Tools::ffmpeg(),
        {"-v", "error", "-i", file.string(), "-map", "0:s:" + std::to_string(track), "-f", "srt", "-"});
    // An EXPECT and not an ASSERT, because ASSERT needs a function returning void.
    EXPECT_EQ(out.status, 0) << out.stderrText();
    return out.stdout;
}

// Five sidecars lie beside the movie: two readable ones in UTF-16 and three without subtitles. The
// unusable ones must not fail the preparation, and the note has to give a reason for each.
TEST_F(PreparerTest, SidecarsThatHoldNoSubtitlesAreLeftOutAndNamed)
{
    fs::path movie = place(test::MovieSpec{}, "Film.mkv");
    const std::string cue = "1\n00:00:00,100 --> 00:00:00,900\nCaf\xc3\xa9 d\xc3\xa9j\xc3\xa0 vu\n\n";
    dir.write("Film.a.srt", utf16WithMark(cue, false));
    dir.write("Film.b.srt", utf16WithMark(cue, true));
    dir.write("Film.empty.srt", "");
    dir.write("Film.nl.srt", "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head></html>\n");
    // Not zero bytes long, yet still expected to be reported as empty: white space alone doesn't
    // count as content.
    dir.write("Film.z.srt", " \r\n\r\n");

    // The forced run goes first. The unforced one must then prepare anew and not take over the
    // re-encoded file, and it leaves the result that the last check of this test finds reusable.
    for (bool force : {true, false}) {
        Preparer::Result result = prepare(movie, force);
        EXPECT_EQ(result.note,
            std::string(force ? reencodingHere() : "Repacking for Apple TV, no re-encode") +
                " · Film.empty.srt left out: it is empty"
                " · Film.nl.srt left out: it is a web page, not subtitles"
                " · Film.z.srt left out: it is empty");
        // An ASSERT, since the loop below reads tracks 0 and 1. They come from Film.a.srt and
        // Film.b.srt, one for each byte order.
        ASSERT_EQ(result.subtitleTitles.size(), 2u);
        // ffmpeg reads the byte-order mark itself: no "-sub_charenc" may decode the text again.
        for (int track : {0, 1})
            EXPECT_NE(subtitleText(result.file, track).find("Caf\xc3\xa9 d\xc3\xa9j\xc3\xa0 vu"), std::string::npos)
                << track;
    }
    EXPECT_EQ(prepare(movie).note,
        "Prepared earlier, reusing · Film.empty.srt left out: it is empty"
        " · Film.nl.srt left out: it is a web page, not subtitles · Film.z.srt left out: it is empty");
}

// Both runs aim at the same target name at the same time. Neither may fail or disturb the other,
// and the file that remains has to be whole.
TEST_F(PreparerTest, TwoRunsOfOneMovieAtOnceBothEndWithACompleteFile)
{
    test::MovieSpec spec;
    spec.duration = 4;
    fs::path movie = place(spec, "Film.mkv");
    // Forced, so both re-encode for a while side by side.
    std::vector<std::string> outcomes(2);
    std::vector<std::thread> runs;
    for (size_t i = 0; i < 2; ++i)
        runs.emplace_back([&, i] {
            try {
                // Calls Preparer directly with no update callback, because the fixture's prepare()
                // would push into the shared `updates` from both threads. Each thread writes its
                // own element of `outcomes`, which was sized beforehand, so no lock is needed.
                outcomes[i] = Preparer::prepare(movie, true, {}, {}, Preparer::standardEnvironment()).file.string();
            } catch (const std::exception& error) {
                // An exception leaving a thread would end the whole test program. As text it shows
                // up in the comparison below instead.
                outcomes[i] = std::string("failed: ") + error.what();
            }
        });
    for (auto& run : runs)
        run.join();
    EXPECT_EQ(outcomes, (std::vector<std::string>(2, (dir / "Film.mp4").string())));
    auto duration = probeEntries(dir / "Film.mp4", "format=duration");
    ASSERT_EQ(duration.size(), 1u);
    // The entry reads "duration=" and then the seconds, so the number starts after the equals
    // sign. A file cut short by the other run would fall below 3.8.
    EXPECT_NEAR(std::stod(duration[0].substr(duration[0].find('=') + 1)), 4.0, 0.2);
    EXPECT_TRUE(partFiles().empty());
}

TEST_F(PreparerTest, NamesUpToTheFileSystemsLimitPrepareAndAreReused)
{
    test::MovieSpec hev1;
    hev1.container = "mp4";
    hev1.video->codec = "hevc";
    hev1.video->tag = "hev1";  // repacked beside itself, as "... (Telvane).mp4"
    // Each length crosses the 255-byte limit at another point. With 240 letters "....mp4" takes
    // 244 bytes, but ".XXXXXX.part" adds 12 and makes 256. With 251 the prepared name is exactly
    // 255 and the fingerprint's name is too long. In the last case " (Telvane).mp4" brings the
    // prepared name itself to 265.
    const std::pair<std::string, test::MovieSpec> movies[] = {
        {std::string(240, 'a') + ".mkv", test::MovieSpec{}},
        {std::string(251, 'b') + ".mkv", test::MovieSpec{}},
        {std::string(251, 'c') + ".mp4", hev1},
    };
    for (const auto& [name, spec] : movies) {
        fs::path movie = place(spec, name);
        Preparer::Result first = prepare(movie);
        EXPECT_TRUE(fs::exists(first.file)) << name.size();
        EXPECT_TRUE(Preparer::Output::isPreparedOutput(first.file)) << name.size();
        // Reuse works here only if the second run shortens the names exactly as the first did;
        // otherwise it would look for another file.
        EXPECT_EQ(prepare(movie).note, "Prepared earlier, reusing") << name.size();
    }
    EXPECT_TRUE(partFiles().empty());
}

// Film.mp4 has no fingerprint beside it, so it counts as the user's and the result goes to the
// next name. The second run has to arrive at that same name to find its earlier work.
TEST_F(PreparerTest, AUsersOwnFileWithThePreparedNameIsLeftAlone)
{
    test::MovieSpec spec;
    fs::path movie = place(spec, "Film.mkv");
    dir.write("Film.mp4", "the user's own file");
    Preparer::Result result = prepare(movie);
    EXPECT_EQ(result.file, dir / "Film (Telvane).mp4");
    EXPECT_EQ(test::readFile(dir / "Film.mp4"), "the user's own file");
    EXPECT_EQ(prepare(movie).note, "Prepared earlier, reusing");
}

TEST_F(PreparerTest, ASourceInAReadOnlyFolderIsPreparedIntoTheVideosFolder)
{
    if (test::ranAsNobody())
        return;
    fs::path movie = place(test::MovieSpec{}, "Film.mkv");
    // Done after the movie is in place: without write permission no file can be created in the
    // folder, while the movie stays readable.
    fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::remove);
    Preparer::Result result = prepare(movie);
    // Given back before the checks, because removing the temporary folder's contents needs write
    // permission on it.
    fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::add);
    const fs::path videos = test::isolatedRoot() / "videos";
    EXPECT_EQ(result.file, videos / "Telvane/Film.mp4");
    EXPECT_TRUE(fs::exists(videos / "Telvane/Film.mp4"));
    EXPECT_FALSE(fs::exists(dir / "Film.mp4"));
    std::error_code ignored;
    // The videos folder lies outside `dir` and isn't cleaned up with it. A Film.mp4 left there
    // could be met by later tests that fall back to the same place.
    fs::remove_all(videos / "Telvane", ignored);
}

TEST_F(PreparerTest, ATooSmallIndexReserveIsRetriedOnceWithFaststart)
{
    test::MovieSpec spec;
    spec.duration = 3;
    spec.audio = {{"aac", "stereo"}};
    fs::path movie = place(spec, "Film.mkv");
    Preparer::Environment environment = Preparer::standardEnvironment();
    // The hook changes the finished plan before it is used. 64 bytes can't hold the index of a
    // movie with two tracks, so the first attempt is bound to fail.
    environment.adjustPlan = [](Plan& plan) { plan.moovReserve = 64; };
    Preparer::Result result = prepare(movie, false, environment);
    EXPECT_EQ(result.file, dir / "Film.mp4");
    EXPECT_TRUE(log.contains("notice: moov reserve of 64 bytes was too small; retrying with faststart"));
    size_t attempts = 0;
    // The comparison adds 1 for each line announcing an ffmpeg run and 0 otherwise. Two means the
    // first attempt and a single retry.
    for (const auto& line : log.lines())
        attempts += line.rfind("notice: ffmpeg ", 0) == 0;
    EXPECT_EQ(attempts, 2u);
    EXPECT_FALSE(probeEntries(result.file, "format=duration").empty());
    EXPECT_TRUE(partFiles().empty());
}

TEST_F(PreparerTest, AFailingFfmpegReportsTheEndOfItsComplaintAndLeavesNothing)
{
    test::MovieSpec spec;
    fs::path movie = place(spec, "Film.mkv");
    Preparer::Environment environment = Preparer::standardEnvironment();
    // A bit rate ffmpeg refuses makes the re-encode fail before it writes anything useful.
    environment.adjustPlan = [](Plan& plan) { plan.video.mode = Plan::Video::Encode{false, "not-a-rate"}; };
    try {
        prepare(movie, false, environment);
        FAIL() << "expected ffmpeg to fail";
    } catch (const PrepareError& error) {
        EXPECT_TRUE(error.is<PrepareError::FfmpegFailed>());
        // The refused value can get into the message only through ffmpeg's own output, so finding
        // it shows that the complaint is passed on.
        EXPECT_NE(std::string(error.what()).find("not-a-rate"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(partFiles().empty());
    EXPECT_FALSE(fs::exists(dir / "Film.mp4"));
    // A fingerprint left here could vouch for a result that was never completed.
    EXPECT_FALSE(fs::exists(dir / ".Film.mp4.telvane"));
}

// The encoder kept from an earlier run no longer works (here: NVENC on a machine without the
// card): the encode fails, the answer is forgotten, the trials find one that works and the
// movie is prepared with it.
TEST_F(PreparerTest, AKeptEncoderThatFailsIsForgottenAndFoundAgain)
{
    std::error_code error;
    if (fs::exists("/dev/nvidia0", error))
        GTEST_SKIP() << "NVENC may work on this machine";
    // An answer already held in memory could be used ahead of the file written below, and the
    // planted encoder would not be tried.
    HevcEncoder::forget(false);  // nothing of this process's own
    // The key comes from the real ffmpeg and render nodes, so the planted entry matches this
    // machine and is taken as a valid earlier answer.
    auto key = *HevcEncoderCache::keyFor(*Tools::ffmpeg(), "/dev/dri");
    nlohmann::json nodes = key.renderNodes;
    fs::path file = test::isolatedRoot() / "cache/Telvane/hevc-encoders.json";
    fs::create_directories(file.parent_path());
    // The JSON library turns a list of pairs that start with a string into an object; the extra
    // braces make "entries" an array holding one such object. The temporary stream closes at the
    // end of the statement, so the file is complete before prepare() reads it.
    std::ofstream(file) << nlohmann::json{{"entries", {{{"ffmpeg", key.ffmpeg}, {"size", key.size},
        {"modified", key.modified}, {"renderNodes", nodes}, {"8-bit", {{"name", "hevc_nvenc"}, {"device", ""}}}}}}}.dump();

    test::MovieSpec spec;
    // A codec that can't be copied into the result makes a re-encode necessary, and with it the
    // kept encoder.
    spec.video->codec = "mpeg2video";
    fs::path movie = place(spec, "Film.mkv");
    Preparer::Result result = prepare(movie);
    EXPECT_EQ(result.file, dir / "Film.mp4");
    EXPECT_EQ(probeEntries(result.file, "stream=codec_name"), (std::vector<std::string>{"codec_name=hevc"}));
    EXPECT_TRUE(log.contains("notice: the HEVC encoder kept from an earlier run failed; trying again"));
    EXPECT_NE(test::readFile(file).find("libx265"), std::string::npos);
    EXPECT_EQ(test::readFile(file).find("hevc_nvenc\",\"device"), std::string::npos);
    // The prepared file is reused with the encoder found now.
    EXPECT_EQ(prepare(movie).note.rfind("Prepared earlier, reusing", 0), 0u);
}

TEST(PrepareComplaint, TheLastFourNonEmptyLines)
{
    // Both the empty line and the one holding just spaces are passed over, so six lines count and
    // "one" and "two" drop out.
    EXPECT_EQ(lastLines("one\ntwo\n\nthree\nfour\n  \nfive\nsix\n", 4), "three\nfour\nfive\nsix");
    // The carriage return is removed along with the line end, and a text with fewer lines than
    // asked for comes back whole.
    EXPECT_EQ(lastLines("only\r\n", 4), "only");
    EXPECT_EQ(lastLines("", 4), "");
}

TEST_F(PreparerTest, BadInputGivesTheMessagesOfItsKind)
{
    // An empty message stands for input that gets as far as the probe; such a case is checked by
    // its kind, since the wording isn't fixed here.
    struct Case {
        const char* what;
        fs::path file;
        std::string message;
    };
    // Named like a movie, so the extension can't be what gives it away.
    fs::create_directories(dir / "folder.mkv");
    const Case cases[] = {
        {"missing", dir / "missing.mkv", PrepareError::unreadable().what()},
        {"a folder", dir / "folder.mkv", PrepareError::unreadable().what()},
        {"garbage", dir.write("garbage.mkv", std::string(4096, 'x')), ""},
        {"empty", dir.write("empty.mkv", ""), ""},
    };
    for (const Case& c : cases) {
        try {
            prepare(c.file);
            // ADD_FAILURE notes the problem and lets the loop go on to the remaining cases, where
            // FAIL would leave the test.
            ADD_FAILURE() << c.what << ": expected an error";
        } catch (const PrepareError& error) {
            if (!c.message.empty())
                EXPECT_EQ(error.what(), c.message) << c.what;
            else
                EXPECT_TRUE(error.is<PrepareError::ProbeFailed>()) << c.what << ": " << error.what();
        }
    }
    EXPECT_EQ(std::string(4096, 'x'), test::readFile(dir / "garbage.mkv")) << "the user's file is untouched";
}

TEST_F(PreparerTest, TooLittleSpaceFailsBeforeAnythingIsWritten)
{
    fs::path movie = place(test::MovieSpec{}, "Film.mkv");
    Preparer::Environment environment = Preparer::standardEnvironment();
    // 1000 bytes is far below the 200 MB needed on top of the source's size, so the outcome
    // doesn't depend on the real disk or on how large the movie is.
    environment.availableSpace = [](const fs::path&) { return std::optional<std::int64_t>(1000); };
    try {
        prepare(movie, false, environment);
        FAIL() << "expected too little space";
    } catch (const PrepareError& error) {
        ASSERT_TRUE(error.is<PrepareError::NotEnoughSpace>());
        EXPECT_EQ(std::get<PrepareError::NotEnoughSpace>(error.value()).free, 1000);
    }
    EXPECT_FALSE(ranFfmpeg());
    EXPECT_FALSE(fs::exists(dir / "Film.mp4"));
}

TEST(PreparerSpace, NeededIsElevenTenthsOfTheSourcePlus200MB)
{
    // Exactly enough passes: 10,000,000,000 × 11/10 is 11,000,000,000, plus 200,000,000 gives
    // 11,200,000,000. One byte less, below, has to fail and report both numbers.
    EXPECT_NO_THROW(Preparer::Output::ensureSpace(10'000'000'000, 11'200'000'000));
    try {
        Preparer::Output::ensureSpace(10'000'000'000, 11'199'999'999);
        FAIL();
    } catch (const PrepareError& error) {
        EXPECT_EQ(error.value(), (PrepareError::Case{PrepareError::NotEnoughSpace{11'200'000'000, 11'199'999'999}}));
    }
    EXPECT_NO_THROW(Preparer::Output::ensureSpace(10'000'000'000, std::nullopt)) << "unknown space passes";
}

TEST_F(PreparerTest, CancellingWhileFfmpegRunsStopsItAndRemovesThePartFile)
{
    test::MovieSpec spec;
    spec.duration = 20;
    // The larger picture and the 20 seconds keep the encoder busy long enough for the stop to
    // arrive midway.
    spec.video->width = 1280;
    spec.video->height = 720;
    fs::path movie = place(spec, "Long.mkv");
    std::stop_source stop;
    // Written by the worker's callback and read by the test's thread, hence atomic.
    std::atomic<bool> running{false};
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            // Forced, so ffmpeg re-encodes and takes long enough to be caught.
            Preparer::prepare(movie, true, [&](const Preparer::Update& u) {
                // Updates may carry no progress at all, as the first one does. A value above zero
                // shows that ffmpeg is under way, so the stop hits a running process and not the
                // steps before it.
                if (u.progress && *u.progress > 0)
                    running = true;
            }, stop.get_token(), Preparer::standardEnvironment());
        } catch (...) {
            // Carried over to the test's thread, because an exception leaving the worker would end
            // the program.
            error = std::current_exception();
        }
    });
    while (!running && !error)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
    worker.join();
    // Has to stop the test when nothing was thrown: rethrowing a null exception pointer is
    // undefined.
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    EXPECT_TRUE(partFiles().empty());
    EXPECT_FALSE(fs::exists(dir / "Long.mp4"));
}

TEST_F(PreparerTest, CancellingBeforeTheStartPreparesNothing)
{
    fs::path movie = place(test::MovieSpec{}, "Film.mkv");
    std::stop_source stop;
    // Requested before the call, so the token is already stopped when the preparation first looks
    // at it.
    stop.request_stop();
    EXPECT_ANY_THROW(Preparer::prepare(movie, false, {}, stop.get_token(), Preparer::standardEnvironment()));
    EXPECT_FALSE(ranFfmpeg());
    EXPECT_FALSE(fs::exists(dir / "Film.mp4"));
}

TEST_F(PreparerTest, OnlyTheToolsItIsGivenAreUsed)
{
    fs::path movie = place(test::MovieSpec{}, "Film.mkv");
    Preparer::Environment environment = Preparer::standardEnvironment();
    // ffmpeg stays available, so this also shows that one missing tool is enough to refuse. The
    // preparation must not go looking for ffprobe by itself.
    environment.tools.ffprobe.reset();
    try {
        prepare(movie, false, environment);
        FAIL() << "expected the missing tools";
    } catch (const PrepareError& error) {
        EXPECT_TRUE(error.is<PrepareError::ToolsMissing>());
    }
    EXPECT_FALSE(ranFfmpeg());
}

}  // namespace
}  // namespace telvane
