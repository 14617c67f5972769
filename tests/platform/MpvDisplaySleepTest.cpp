// The display stays awake while a player shows video here, and only then.
#include "platform/MpvTestSupport.h"

using namespace telvane;
using namespace telvane::test;
using Status = Player::TimeControlStatus;

namespace {

// Counts the holds taken and still held.
struct Holds {
    // Goes up when a hold is handed out and down when its last owner lets go, so 1 means exactly
    // one hold is alive.
    int held = 0;
    std::vector<std::string> reasons;
    MpvPlayer::DisplaySleepHold function()
    {
        return [this](std::string reason) {
            ++held;
            reasons.push_back(std::move(reason));
            // The pointer's deleter is the release: dropping the last copy lowers the count once.
            // It captures this, so the Holds object has to outlive the player that keeps the hold.
            return std::shared_ptr<void>(new int(0), [this](void* p) {
                --held;
                delete static_cast<int*>(p);
            });
        };
    }
};

class MpvDisplaySleepTest : public MpvTest {};

}  // namespace

TEST_F(MpvDisplaySleepTest, HeldWhilePlayingVideoAndReleasedOnPauseEndAndDestruction)
{
    Holds holds;
    // At four times the speed the 1.5 s left after the later seek to 6.5 pass in about 0.4 s.
    auto player = makePlayer({{"speed", "4"}}, holds.function());
    load(*player, MediaFixtures::movie(eightSeconds()));
    EXPECT_EQ(holds.held, 0);

    player->play();
    ASSERT_TRUE(waitFor([&] { return player->timeControlStatus() == Status::playing; }));
    EXPECT_EQ(holds.held, 1);
    EXPECT_EQ(holds.reasons, std::vector<std::string>{"Telvane is playing a movie"});
    player->pause();
    EXPECT_EQ(holds.held, 0);

    // To the end: the player pauses on the last frame and lets go.
    seekAndWait(*player, 6.5, 0, 0);
    player->play();
    // Taken within play() itself, with no wait for the first frame.
    EXPECT_EQ(holds.held, 1);
    ASSERT_TRUE(waitFor([&] { return player->timeControlStatus() == Status::paused; }));
    EXPECT_EQ(holds.held, 0);

    seekAndWait(*player, 1, 0, 0);
    player->play();
    EXPECT_EQ(holds.held, 1);
    // Switching the setting during playback acts at once in both directions, without another
    // play().
    player->setPreventsDisplaySleepDuringVideoPlayback(false);
    EXPECT_EQ(holds.held, 0);
    player->setPreventsDisplaySleepDuringVideoPlayback(true);
    EXPECT_EQ(holds.held, 1);
    player.reset();
    EXPECT_EQ(holds.held, 0);
    // One reason per hold taken: three calls of play() and the setting switched back on. More
    // would mean a hold was taken twice for one stretch of playback.
    EXPECT_EQ(holds.reasons.size(), 4u);
}

TEST_F(MpvDisplaySleepTest, NotHeldWithoutVideo)
{
    Holds holds;
    auto player = makePlayer({}, holds.function());
    MovieSpec sound;
    sound.container = "m4a";
    sound.duration = 8;
    // Leaves a movie with sound only, so the player does reach playing but has no picture to keep
    // the display awake for.
    sound.video.reset();
    sound.audio = {{}};
    load(*player, MediaFixtures::movie(sound));
    player->play();
    ASSERT_TRUE(waitFor([&] { return player->timeControlStatus() == Status::playing; }));
    EXPECT_EQ(holds.held, 0);
    player->replaceCurrentItem(nullptr);
    EXPECT_EQ(holds.held, 0);
}
