// Keeping the HEVC encoder answer per machine: hits, what makes it stale, a corrupt file, the
// encoders ffmpeg lacks, and forgetting an answer that failed.
#include "prepare/HevcEncoderCache.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <utime.h>

namespace telvane {
namespace {

namespace fs = std::filesystem;
using Kind = HevcEncoder::Kind;

// A stand-in ffmpeg that lists a few encoders, accepts trials with hevc_qsv and libx265 only,
// and records each run's arguments as one line.
class EncoderCacheTest : public ::testing::Test {
protected:
    // The node directory exists but is empty, so VAAPI is no candidate until a test writes a
    // renderD file, even though the script lists hevc_vaapi.
    void SetUp() override
    {
        fs::create_directories(nodes);
        ffmpeg = makeFfmpeg(dir / "bin/ffmpeg");
    }
    // Writes a script that tells its two uses apart by -encoders: with it, the list is printed and
    // the run succeeds; otherwise the exit status is 0 if some argument is hevc_qsv or libx265,
    // else 1. So hevc_vaapi is listed yet fails its trial, and hevc_nvenc is not listed at all.
    // Scripts made by this method share runLog.
    fs::path makeFfmpeg(const fs::path& at)
    {
        fs::create_directories(at.parent_path());
        fs::path written = dir.write(fs::relative(at, dir.path()),
            "#!/bin/sh\necho \"$*\" >> '" + runLog.string() + "'\n"
            "case \" $* \" in *\" -encoders \"*) printf 'Encoders:\\n V..... = Video\\n ------\\n"
            " V....D libx265              libx265 H.265 / HEVC\\n V..... hevc_qsv             HEVC (Intel)\\n"
            " V....D hevc_vaapi           H.265/HEVC (VAAPI)\\n'; exit 0;; esac\n"
            "for a in \"$@\"; do [ \"$a\" = hevc_qsv ] || [ \"$a\" = libx265 ] && exit 0; done\nexit 1\n");
        ::chmod(written.c_str(), 0755);
        return written;
    }
    // The runs since the last call: "encoders" for the list, else the encoder a trial tried.
    std::vector<std::string> runs()
    {
        std::vector<std::string> seen;
        std::ifstream in(runLog);
        std::string line;
        // The log is read from the top each time and lines already reported are skipped by number,
        // so the script can go on appending between calls.
        for (size_t number = 0; std::getline(in, line); ++number) {
            if (number < consumed)
                continue;
            if (line.find("-encoders") != std::string::npos) {
                seen.push_back("encoders");
                continue;
            }
            auto at = line.find("-c:v ");
            // Cuts out the word after "-c:v ". In "-y -c:v hevc_qsv -f", at is 3, the name starts
            // at 8 and the next space is at 16, giving 16 - 3 - 5 = 8 characters. If the name ends
            // the line, find gives npos and substr stops at the end of the string.
            seen.push_back(at == std::string::npos ? line : line.substr(at + 5, line.find(' ', at + 5) - at - 5));
        }
        // Works because each new line adds exactly one entry to seen; a line skipped without an
        // entry would shift the count and be reported again later.
        consumed += seen.size();
        return seen;
    }
    // Builds a new object per call, so an answer reported as kept cannot come from a member of an
    // earlier object: it has to survive in the JSON file.
    HevcEncoderCache cache() const { return {dir / "cache/hevc-encoders.json", nodes}; }

    // Declared first because nodes and runLog are initialised from it, and members are initialised
    // in order of declaration.
    test::TempDir dir;
    fs::path nodes = dir / "dri";
    fs::path runLog = dir / "runs.txt";
    fs::path ffmpeg;
    // Number of lines of runLog that runs() has already handed out.
    size_t consumed = 0;
};

TEST_F(EncoderCacheTest, TrialsRunOnceAndSkipEncodersFfmpegLacks)
{
    auto first = cache().find(ffmpeg, false);
    EXPECT_EQ(first.encoder, (HevcEncoder{Kind::qsv, {}}));
    EXPECT_FALSE(first.kept);
    // hevc_nvenc is not in this ffmpeg's list, so no trial asks for it.
    EXPECT_EQ(runs(), (std::vector<std::string>{"encoders", "hevc_qsv"}));

    auto again = cache().find(ffmpeg, false);
    EXPECT_EQ(again.encoder, first.encoder);
    EXPECT_TRUE(again.kept);
    // No line in the log means that ffmpeg was not started at all, neither for the list nor for a
    // trial.
    EXPECT_TRUE(runs().empty());

    // The other bit depth has its own answer, found with the list already kept.
    EXPECT_FALSE(cache().find(ffmpeg, true).kept);
    EXPECT_EQ(runs(), (std::vector<std::string>{"hevc_qsv"}));
    EXPECT_TRUE(cache().find(ffmpeg, true).kept);
}

TEST_F(EncoderCacheTest, AChangedFfmpegOrRenderNodeSetRunsTheTrialsAgain)
{
    struct Case {
        const char* change;
        std::function<void()> apply;
    };
    // The changes are applied in this order and add up: the fourth removes the renderD128 that the
    // third created, and the fifth removes the renderD129 of the fourth. Reordering them would
    // break the later ones.
    const std::vector<Case> cases{
        {"modification time", [&] {
             // Access and modification time in seconds since 1970, long before the moment the
             // script was written, so the new time is sure to differ.
             struct utimbuf times{1000000000, 1000000000};
             ::utime(ffmpeg.c_str(), &times);
         }},
        {"size", [&] { std::ofstream(ffmpeg, std::ios::app) << "# a longer build\n"; }},
        {"a render node appears", [&] { dir.write("dri/renderD128", ""); }},
        {"another render node", [&] {
             fs::remove(nodes / "renderD128");
             dir.write("dri/renderD129", "");
         }},
        {"the render nodes go", [&] { fs::remove(nodes / "renderD129"); }},
    };
    cache().find(ffmpeg, false);
    // Discards the runs of the first search, so that the loop sees just those that follow a
    // change.
    runs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        c.apply();
        auto found = cache().find(ffmpeg, false);
        EXPECT_FALSE(found.kept);
        // The answer stays hevc_qsv even with a render node present, since the script refuses
        // hevc_vaapi.
        EXPECT_EQ(found.encoder, (HevcEncoder{Kind::qsv, {}}));
        auto tried = runs();
        // Fatal, because front() on an empty vector is undefined.
        ASSERT_FALSE(tried.empty());
        EXPECT_EQ(tried.front(), "encoders") << "a changed ffmpeg is asked for its list again";
        EXPECT_TRUE(cache().find(ffmpeg, false).kept);
        EXPECT_TRUE(runs().empty());
    }
    // A VAAPI render node is tried first when this ffmpeg has hevc_vaapi.
    dir.write("dri/renderD128", "");
    // The third case already got an answer for this ffmpeg with renderD128 alone. That the trials
    // run again shows that an answer is replaced once the nodes change, not kept beside the new
    // one.
    cache().find(ffmpeg, false);
    EXPECT_EQ(runs(), (std::vector<std::string>{"encoders", "hevc_vaapi", "hevc_qsv"}));
}

TEST_F(EncoderCacheTest, EachFfmpegPathHasItsOwnAnswer)
{
    // Same script text and same log, so the path is what has to tell the two apart.
    fs::path other = makeFfmpeg(dir / "other/ffmpeg");
    cache().find(ffmpeg, false);
    runs();
    EXPECT_FALSE(cache().find(other, false).kept);
    EXPECT_EQ(runs(), (std::vector<std::string>{"encoders", "hevc_qsv"}));
    // Asked after the other path was stored, to show that adding one entry does not push out the
    // first.
    EXPECT_TRUE(cache().find(ffmpeg, false).kept);
    EXPECT_TRUE(cache().find(other, false).kept);
}

TEST_F(EncoderCacheTest, ACorruptFileIsFoundAgainAndRewritten)
{
    // In order: no JSON, entries of the wrong type, entries with fields of the wrong type, a
    // well-formed entry with an unknown encoder name, and an empty file. None may make find()
    // throw or pass for a kept answer.
    for (const char* text : {"not json", "{\"entries\":3}", "{\"entries\":[{\"ffmpeg\":1},{\"ffmpeg\":\"x\",\"8-bit\":7}]}",
             "{\"entries\":[{\"ffmpeg\":\"@\",\"size\":0,\"modified\":0,\"renderNodes\":[],\"8-bit\":{\"name\":\"hevc_what\",\"device\":\"\"}}]}",
             ""}) {
        SCOPED_TRACE(text);
        std::string content = text;
        // The last case names this very ffmpeg with an encoder we do not know.
        if (content.find('@') != std::string::npos) {
            // Takes the real size and modification time, because an entry that does not match the
            // key would be passed over before its encoder name mattered. The "@" is just the mark
            // for this case.
            auto key = *HevcEncoderCache::keyFor(ffmpeg, nodes);
            content = "{\"entries\":[{\"ffmpeg\":\"" + key.ffmpeg + "\",\"size\":" + std::to_string(key.size) +
                ",\"modified\":" + std::to_string(key.modified) +
                ",\"renderNodes\":[],\"8-bit\":{\"name\":\"hevc_what\",\"device\":\"\"}}]}";
        }
        // Overwrites the valid file that the previous round left behind, so each round starts from
        // a corrupt one.
        dir.write("cache/hevc-encoders.json", content);
        auto found = cache().find(ffmpeg, false);
        EXPECT_FALSE(found.kept);
        EXPECT_EQ(found.encoder, (HevcEncoder{Kind::qsv, {}}));
        EXPECT_TRUE(cache().find(ffmpeg, false).kept) << "rewritten whole";
        runs();
    }
    // No temporary file is left beside it.
    std::vector<std::string> names;
    // Lists the whole directory, so a leftover is found whatever its name.
    for (const auto& entry : fs::directory_iterator(dir / "cache"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"hevc-encoders.json"}));
}

TEST_F(EncoderCacheTest, AForgottenAnswerIsFoundAgainWithTheKeptList)
{
    cache().find(ffmpeg, false);
    cache().find(ffmpeg, true);
    runs();
    // The flag is the bit depth: false stands for the answer stored under "8-bit", true for the
    // 10-bit one.
    cache().forget(ffmpeg, false);
    EXPECT_FALSE(cache().find(ffmpeg, false).kept);
    EXPECT_EQ(runs(), (std::vector<std::string>{"hevc_qsv"}));
    EXPECT_TRUE(cache().find(ffmpeg, true).kept) << "the other bit depth stays";
}

TEST_F(EncoderCacheTest, NothingIsKeptForStoppedTrialsOrAMissingFfmpeg)
{
    std::stop_source stop;
    // Requested before the search starts, so the trials are cut off and their outcome says nothing
    // about this machine.
    stop.request_stop();
    cache().find(ffmpeg, false, stop.get_token());
    // If the stopped search had been saved, this one would report it as kept.
    EXPECT_FALSE(cache().find(ffmpeg, false).kept);

    auto missing = cache().find(dir / "no-ffmpeg", false);
    EXPECT_EQ(missing.encoder, (HevcEncoder{Kind::x265, {}}));
    EXPECT_FALSE(cache().find(dir / "no-ffmpeg", false).kept);
}

TEST(EncoderList, ReadsTheNamesAfterTheLegend)
{
    // Legend lines look like entries: " V..... = Video" would yield "=" as a name. Names therefore
    // count only after the dashed line, and audio encoders are returned along with video ones.
    EXPECT_EQ(HevcEncoderCache::readEncoderList("Encoders:\n V..... = Video\n A..... = Audio\n ------\n"
                                                " V....D libx265              libx265 H.265 / HEVC (codec hevc)\n"
                                                " A....D aac                  AAC (Advanced Audio Coding)\n"),
        (std::set<std::string>{"libx265", "aac"}));
    // Without the dashed line the result is nullopt and not an empty set, so a list that could not
    // be read differs from one that names no encoders.
    EXPECT_EQ(HevcEncoderCache::readEncoderList("Encoders:\n V..... = Video\n"), std::nullopt);
    EXPECT_EQ(HevcEncoderCache::readEncoderList(""), std::nullopt);
}

}  // namespace
}  // namespace telvane
