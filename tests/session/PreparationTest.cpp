// The session on the real preparer: a real movie reaches ready; cancelling stops ffmpeg and
// leaves no part file.
#include "common/MediaFixtures.h"
#include "common/TestSupport.h"

#include "artwork/Poster.h"
#include "prepare/Tools.h"
#include "session/Session.h"

namespace telvane {
namespace {

namespace fs = std::filesystem;

class SessionPreparation : public test::MainThreadTest {
protected:
    void SetUp() override
    {
        if (!test::MediaFixtures::available())
            GTEST_SKIP() << "needs ffmpeg";
    }
    // The real preparer; no artwork, whose work would outlive the test.
    static Session::Environment preparingOnly()
    {
        Session::Environment environment = Session::standardEnvironment();
        environment.capturePoster = nullptr;
        environment.generateThumbnails = nullptr;
        return environment;
    }
    test::TempDir dir;
};

TEST_F(SessionPreparation, AMovieIsPreparedWithProgressUntilReady)
{
    test::MovieSpec spec;
    spec.duration = 3;
    fs::path movie = dir / "Film.mkv";
    fs::copy_file(test::MediaFixtures::movie(spec), movie);
    auto session = Session::create(preparingOnly());
    std::vector<std::string> stages;
    Subscription watch = session->phase.observe([&] {
        if (const auto* preparing = session->preparation())
            stages.push_back(preparing->stage);
    });
    session->open(movie, false);
    ASSERT_TRUE(scheduler.runUntil([&] { return !session->preparation(); }, 60));
    ASSERT_TRUE(session->playback()) << (session->failure() ? session->failure()->message : "");
    EXPECT_EQ(session->playback()->file, dir / "Film.mp4");
    EXPECT_EQ(session->playback()->note, "Repacking for Apple TV, no re-encode");
    EXPECT_NE(std::find(stages.begin(), stages.end(), "Repacking for Apple TV, no re-encode"), stages.end());
}

// Opening a movie probes it once: its posters take the preparer's answer and run no ffprobe.
TEST_F(SessionPreparation, ThePreparersProbeServesThePostersOfTheMovie)
{
    test::MovieSpec spec;
    spec.duration = 3;
    fs::path movie = dir / "Probed.mkv";
    fs::copy_file(test::MediaFixtures::movie(spec), movie);
    // The hand-over is the preparer's; the captures themselves would outlive the test.
    auto session = Session::create(preparingOnly());
    session->open(movie, false);
    ASSERT_TRUE(scheduler.runUntil([&] { return !session->preparation(); }, 60));
    ASSERT_TRUE(session->playback());

    fs::path log = dir / "ffprobe-runs.txt";
    fs::path ffprobe = dir.write("ffprobe", "#!/bin/sh\necho run >> '" + log.string() + "'\nexit 1\n");
    fs::permissions(ffprobe, fs::perms::owner_all);
    Poster::Probe answer = Poster::probeBlocking({Tools::ffmpeg(), ffprobe}, movie);
    EXPECT_FALSE(fs::exists(log));
    // The poster's own probe, through a link (another key), finds the same.
    fs::create_symlink(movie, dir / "Link.mkv");
    EXPECT_EQ(answer, Poster::probeBlocking(ToolPaths::found(), dir / "Link.mkv"));
    EXPECT_NEAR(answer.duration, 3, 0.1);
}

TEST_F(SessionPreparation, CancelStopsFfmpegAndLeavesNoPartFile)
{
    test::MovieSpec spec;
    spec.duration = 30;
    spec.video->width = 1280;
    spec.video->height = 720;
    fs::path movie = dir / "Long.mkv";
    fs::copy_file(test::MediaFixtures::movie(spec), movie);
    auto session = Session::create(preparingOnly());
    session->open(movie, true);
    ASSERT_TRUE(scheduler.runUntil([&] {
        return session->preparation() && session->preparation()->progress.value_or(0) > 0;
    }, 60));
    TaskHandle running = *session->preparationTask();
    session->cancel();
    ASSERT_TRUE(scheduler.runUntil([&] { return running.isDone(); }, 30));
    EXPECT_TRUE(session->isIdle());
    EXPECT_FALSE(fs::exists(dir / "Long.mp4.part"));
    EXPECT_FALSE(fs::exists(dir / "Long.mp4"));
}

}  // namespace
}  // namespace telvane
