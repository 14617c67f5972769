// Shared pieces of the libmpv player tests: headless players on the test's main thread,
// generated movies, and waiting for mpv's events.
#pragma once

#include "session/StandardMedia.h"

#include "common/MediaFixtures.h"
#include "common/TestSupport.h"
#include "platform/MpvPlayer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace telvane::test {

// Eight seconds at 25 frames a second with a key frame every two seconds, and a tone.
inline MovieSpec eightSeconds(const std::string& container = "mkv")
{
    MovieSpec spec;
    spec.container = container;
    spec.duration = 8;
    spec.video->keyframeInterval = 50;
    spec.audio = {{}};
    return spec;
}

class MpvTest : public MainThreadTest {
protected:
    void SetUp() override
    {
        if (!MediaFixtures::available())
            GTEST_SKIP() << "ffmpeg is not installed, so there are no movies to play";
    }

    std::shared_ptr<MpvPlayer> makePlayer(MpvCore::Options options = {}, MpvPlayer::DisplaySleepHold hold = {})
    {
        return MpvPlayer::create({std::move(options), std::move(hold)});
    }

    // Runs the main thread until `done`; false when mpv never got there (a hang guard, not a timing check).
    bool waitFor(const std::function<bool()>& done, double timeout = 30) { return scheduler.runUntil(done, timeout); }

    // `file` as the player's item, once it is ready (or failed).
    std::shared_ptr<PlayerItem> load(Player& player, const std::filesystem::path& file)
    {
        auto item = std::make_shared<MpvItem>(file, standardTrackNaming());
        player.replaceCurrentItem(item);
        EXPECT_TRUE(waitFor([&] { return item->status() != PlayerItem::Status::unknown; }));
        return item;
    }

    // Seeks and waits for the completion; the landing time, or NaN when it did not finish.
    double seekAndWait(Player& player, double time, double before, double after)
    {
        std::optional<bool> finished;
        player.seek(time, before, after, [&](bool done) { finished = done; });
        EXPECT_TRUE(waitFor([&] { return finished.has_value(); }));
        return finished.value_or(false) ? player.currentTime() : MediaTime::invalid;
    }
};

}  // namespace telvane::test
