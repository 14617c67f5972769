// `telvane play` to Kodi with a movie whose video needs a re-encode: Kodi plays it from the live
// stream while it is being encoded, seeks beyond what is encoded, resumes the next time, and a
// movie encoded to its end becomes the prepared file the next play reuses.
#include "common/KodiReceiver.h"
#include "common/MediaFixtures.h"
#include "common/PlayProcess.h"
#include "common/TestSupport.h"
#include "prepare/Tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace telvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 20 minutes of 1080p MPEG-4 Part 2 (which no receiver takes) with AC-3 sound: a 20 s clip
// encoded once and joined 60 times without re-encoding, kept in the build folder between runs.
fs::path longMovie()
{
    fs::path folder = fs::path(TELVANE_KODI_MEDIA_DIR);
    fs::path movie = folder / "live-20min-1080p-mpeg4.mkv";
    if (fs::exists(movie))
        return movie;
    fs::create_directories(folder);
    fs::path clip = folder / "live-clip.mkv";
    Tools::Output made = Tools::run(*Tools::ffmpeg(),
        {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=20",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "mpeg4", "-b:v", "1M",
            "-g", "50", "-c:a", "ac3", "-b:a", "128k", clip.string()});
    if (made.status != 0) {
        ADD_FAILURE() << made.stderrText();
        return {};
    }
    fs::path list = folder / "live-list.txt";
    {
        std::ofstream out(list);
        for (int i = 0; i < 60; ++i)
            out << "file '" << clip.string() << "'\n";
    }
    fs::path part = folder / "live-movie.part.mkv";
    Tools::Output joined = Tools::run(*Tools::ffmpeg(),
        {"-nostdin", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy",
            part.string()});
    if (joined.status != 0) {
        ADD_FAILURE() << joined.stderrText();
        return {};
    }
    fs::rename(part, movie);
    return movie;
}

double probedDuration(const fs::path& movie)
{
    auto entries = test::MediaFixtures::probeEntries(movie, "format=duration");
    return entries.empty() ? 0 : std::stod(entries.front().substr(entries.front().find('=') + 1));
}

// The ffmpeg processes whose command line names `folder`: the encoder of a movie in it.
int encodersIn(const fs::path& folder)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.empty() || fs::path(line.substr(0, line.find('\0'))).filename() != "ffmpeg")
            continue;
        if (line.find(folder.string()) != std::string::npos)
            ++count;
    }
    return count;
}

class KodiLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        kodi = test::KodiReceiver::shared(why);
        if (!kodi)
            GTEST_SKIP() << why;
        ASSERT_TRUE(kodi->ensureOpen(why)) << why;
    }
    // The movie linked into a folder of this test, so its prepared file and segments go there.
    fs::path place(const fs::path& movie, const std::string& name)
    {
        fs::path placed = dir_ / name;
        fs::create_symlink(movie, placed);
        return placed;
    }
    std::vector<std::string> args(const fs::path& file) const { return {file.string(), "--to", kodi->hostPort(), "--json"}; }
    // Kodi's own answers, asked four times a second.
    static bool kodiUntil(const std::function<bool()>& condition, double seconds)
    {
        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return condition();
    }
    // Kodi at speed 1 with its time moving on by more than half a second; the time it reached.
    std::optional<double> playingWithin(double seconds)
    {
        std::optional<double> reached;
        std::optional<double> first;
        kodiUntil([&] {
            auto now = kodi->time();
            if (!now || kodi->speed() != 1.0) {
                first.reset();
                return false;
            }
            if (!first)
                first = now;
            if (*now > *first + 0.5)
                reached = now;
            return reached.has_value();
        }, seconds);
        return reached;
    }
    // The longest time Kodi's position stood still during `seconds` of watching.
    double longestStall(double seconds)
    {
        double longest = 0;
        std::optional<double> last;
        auto since = Clock::now();
        for (auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
            auto now = kodi->time();
            if (now && (!last || *now > *last + 0.01)) {
                last = now;
                since = Clock::now();
            }
            longest = std::max(longest, std::chrono::duration<double>(Clock::now() - since).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return longest;
    }
    std::optional<nlohmann::json> kodiProperties()
    {
        return kodi->rpc("Player.GetProperties", {{"playerid", 1}, {"properties", {"totaltime", "canseek"}}});
    }

    test::KodiReceiver* kodi = nullptr;
    test::TempDir dir_;
};

// One Kodi session of the 20-minute movie for the start, the total time, the stalls, a seek far
// beyond what is encoded and the stop; a second one for the resume half way.
TEST_F(KodiLiveTest, PlaysSeeksAndResumesWhileTheMovieIsBeingEncoded)
{
    fs::path source = longMovie();
    ASSERT_FALSE(source.empty());
    const double length = probedDuration(source);
    ASSERT_NEAR(length, 1200, 1);
    fs::path movie = place(source, "Long Film.mkv");
    {
        auto started = Clock::now();
        test::PlayProcess play(args(movie));
        auto playing = playingWithin(30);
        double took = std::chrono::duration<double>(Clock::now() - started).count();
        ASSERT_TRUE(playing) << play.errors() << kodi->logTail();
        EXPECT_LT(took, 10) << "Kodi plays within 10 s of the command's start";
        std::cerr << "[ figures ] command start to Kodi playing: " << took << " s\n";

        auto properties = kodiProperties();
        ASSERT_TRUE(properties);
        const auto& total = (*properties)["totaltime"];
        double totalTime = total.value("hours", 0) * 3600.0 + total.value("minutes", 0) * 60.0 +
            total.value("seconds", 0) + total.value("milliseconds", 0) / 1000.0;
        EXPECT_NEAR(totalTime, length, 0.5) << "the playlist covers the whole movie at once";
        EXPECT_TRUE((*properties).value("canseek", false));

        // 20 s rather than 30 keep the suite short; an encoder behind real time stalls much sooner.
        double stall = longestStall(20);
        EXPECT_LT(stall, 1.5) << "Kodi's time stood still for " << stall << " s";

        auto line = play.waitForState("playing", 5, [](const nlohmann::json& l) { return l.contains("streaming"); });
        ASSERT_TRUE(line) << play.errors();
        EXPECT_EQ((*line)["streaming"], true);
        double prepared = (*line)["prepared"].get<double>();
        EXPECT_GT(prepared, 0);
        EXPECT_LT(prepared, 0.5);

        // 15:00 is far beyond what is encoded: the encoder starts over there.
        auto asked = Clock::now();
        play.send("seek 900");
        std::optional<double> landed;
        EXPECT_TRUE(kodiUntil([&] {
            landed = kodi->time();
            return landed && *landed >= 897 && *landed < 910 && kodi->speed() == 1.0;
        }, 12));
        ASSERT_TRUE(landed);
        auto again = playingWithin(10);
        double seekTook = std::chrono::duration<double>(Clock::now() - asked).count();
        ASSERT_TRUE(again) << play.errors() << kodi->logTail();
        EXPECT_LT(seekTook, 10) << "plays again within 10 s of the seek";
        EXPECT_NEAR(*landed, 900, 3);
        std::cerr << "[ figures ] seek to 15:00 to Kodi playing: " << seekTook << " s, landed at " << *landed << "\n";

        // Half way, where the next play resumes.
        play.send("seek 600");
        EXPECT_TRUE(kodiUntil([&] { auto now = kodi->time(); return now && *now >= 598 && *now < 610; }, 12));
        ASSERT_TRUE(playingWithin(10));
        EXPECT_GT(encodersIn(dir_.path()), 0) << "the encoder runs while Kodi plays";
        play.send("stop");
        EXPECT_EQ(play.wait(30), 0) << play.errors();
        EXPECT_EQ(encodersIn(dir_.path()), 0) << "stop leaves no ffmpeg running";
    }
    {
        auto started = Clock::now();
        test::PlayProcess play(args(movie));
        auto at = playingWithin(30);
        double took = std::chrono::duration<double>(Clock::now() - started).count();
        ASSERT_TRUE(at) << play.errors() << kodi->logTail();
        EXPECT_NEAR(*at, 602, 5) << "the second play resumes half way";
        EXPECT_LT(took, 10);
        std::cerr << "[ figures ] resume half way to Kodi playing: " << took << " s\n";
        // Ctrl-C ends it as `stop` does.
        play.signal(SIGINT);
        EXPECT_EQ(play.wait(30), 130) << play.errors();
        EXPECT_EQ(encodersIn(dir_.path()), 0) << "Ctrl-C leaves no ffmpeg running";
    }
}

// A short movie is encoded to its end while Kodi plays it: the stop joins the segments into the
// prepared file, which the next play sends as it is.
TEST_F(KodiLiveTest, AMovieEncodedToItsEndIsReusedTheNextTime)
{
    test::MovieSpec spec;
    spec.video->codec = "mpeg4";
    spec.video->width = 640;
    spec.video->height = 360;
    spec.video->keyframeInterval = 50;
    spec.duration = 40;
    spec.audio = {{"ac3"}};
    fs::path movie = place(test::MediaFixtures::movie(spec), "Short Film.mkv");
    std::string errors;
    {
        test::PlayProcess play(args(movie));
        ASSERT_TRUE(playingWithin(30)) << play.errors() << kodi->logTail();
        auto done = play.waitForState("playing", 40, [](const nlohmann::json& line) {
            return line.value("prepared", 0.0) >= 1.0;
        });
        ASSERT_TRUE(done) << play.errors();
        play.send("stop");
        EXPECT_EQ(play.wait(60), 0) << play.errors();
        errors = play.errors();
    }
    fs::path prepared = dir_ / "Short Film.mp4";
    ASSERT_TRUE(fs::exists(prepared)) << "the segments became the prepared file\n" << errors
                                      << test::readFile(test::isolatedRoot() / "state" / "Telvane" / "telvane.log");
    EXPECT_TRUE(fs::exists(dir_ / ".Short Film.mp4.telvane")) << "with its fingerprint";
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".segments"), std::string::npos)
            << "the segments are gone: " << entry.path();
    auto written = fs::last_write_time(prepared);
    {
        test::PlayProcess play(args(movie));
        ASSERT_TRUE(playingWithin(30)) << play.errors() << kodi->logTail();
        auto line = play.waitForState("playing", 10);
        ASSERT_TRUE(line) << play.errors();
        EXPECT_FALSE(line->contains("streaming")) << "the prepared file plays, not a stream";
        play.send("stop");
        EXPECT_EQ(play.wait(30), 0) << play.errors();
    }
    EXPECT_EQ(fs::last_write_time(prepared), written) << "reused, not written again";
}

}  // namespace
}  // namespace telvane
