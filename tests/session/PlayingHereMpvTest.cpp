// Playing in the window on the real libmpv player, headless: once "This Computer" is chosen the
// movie plays, seeks, switches its tracks, keeps the computer awake and is remembered.
#include "platform/MpvTestSupport.h"

#include "common/FakePlayback.h"
#include "common/MemoryDefaults.h"
#include "platform/OutputContext.h"
#include "platform/Player.h"
#include "session/Session.h"

#include <mpv/client.h>

#include <chrono>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

// A session drives a real MpvPlayer on a generated movie, while its preparer just hands back the
// file it was given. mpv works in real time and the session's waits run on virtual time, so
// `settle` moves both until a condition holds. What the session reports is checked against mpv's
// own properties, the stored defaults and the power service's count. The test is one long story:
// tracks, seek, pause and end each start from the state the step before left.
Task<Preparer::Result> asItIs(fs::path movie)
{
    co_return Preparer::Result{movie, "Already Apple-native, playing as is", {}};
}

class PlayingHereMpv : public MpvTest {
protected:
    // A hundred seconds with two audio tracks and an English subtitle, small enough to make fast.
    static fs::path movie()
    {
        MovieSpec spec = eightSeconds("mp4");
        // Long enough to pause at 30 s with much of the movie left, and later to seek to 98 s and
        // reach the end in about two seconds.
        spec.duration = 100;
        spec.video->width = 160;
        spec.video->height = 90;
        spec.audio = {{"aac", "stereo", "eng"}, {"aac", "stereo", "deu"}};
        spec.subtitles = {{"mov_text", "eng"}};
        return MediaFixtures::movie(spec);
    }

    std::shared_ptr<Session> makeSession()
    {
        Session::Environment environment;
        environment.prepare = [](fs::path opened, bool, Preparer::UpdateHandler) { return asItIs(opened); };
        environment.defaults = store;
        // The real media stack; the store and the power service stay the fixture's, so the test
        // can read what the session did to them.
        environment.media = standardMedia();
        environment.outputContextClass = OutputContext::makeClass();
        environment.powerService = power;
        return Session::create(std::move(environment));
    }

    // Runs mpv's events and lets virtual time follow the real one, until `done`.
    bool settle(const std::function<bool()>& done, double seconds = 30)
    {
        // The limit is in real seconds, so a condition that never comes true fails the test
        // instead of hanging it.
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (scheduler.runUntil(done, 0.05))
                return true;
            // Up to 0.05 s of real events, then 0.05 s of virtual time: the two clocks keep
            // roughly the same pace.
            scheduler.advance(0.05);
        }
        // The last advance may have made it true just as the time ran out.
        return done();
    }

    std::string property(const Session& session, const char* name)
    {
        // Without a player, or with one that is not mpv's, the cast gives null and the result
        // stays empty.
        auto* mpv = dynamic_cast<MpvPlayer*>(session.player.get().get());
        char* value = nullptr;
        std::string result;
        if (mpv && mpv_get_property(mpv->core()->handle(), name, MPV_FORMAT_STRING, &value) >= 0) {
            // mpv allocates the string, so it is copied before being given back with mpv_free. As
            // text a flag reads "yes" or "no" and a track its number.
            result = value;
            mpv_free(value);
        }
        return result;
    }

    std::optional<double> stored(const char* prefix, const fs::path& source) const
    {
        // The key is the prefix and the normalized path, as in "position:" plus the film's path. A
        // missing value or one that is not a double gives nullopt.
        auto value = store->objectForKey(prefix + source.lexically_normal().string());
        if (!value || !std::holds_alternative<double>(*value))
            return std::nullopt;
        return std::get<double>(*value);
    }

    std::shared_ptr<MemoryDefaults> store = std::make_shared<MemoryDefaults>();
    std::shared_ptr<FakePowerService> power = std::make_shared<FakePowerService>();
    TempDir dir;
};

TEST_F(PlayingHereMpv, TheMoviePlaysSeeksSwitchesTracksAndIsRememberedHere)
{
    // Static, so it is set here rather than left to whatever an earlier test made it.
    Session::offeredLastMovie = true;
    fs::path film = dir.path() / "Harbour Lights.mp4";
    fs::copy_file(movie(), film);
    auto session = makeSession();
    session->open(film, false);
    ASSERT_TRUE(settle([&] { return session->playback() != nullptr; }));
    // The item is checked for null first, since the wait may begin before the player has one.
    ASSERT_TRUE(settle([&] { return session->player.get()->currentItem()
        && session->player.get()->currentItem()->status() == PlayerItem::Status::readyToPlay; }));
    EXPECT_FALSE(session->isPlaying.get()) << "no choice yet: it waits";

    session->playHere();
    // Time past 0.3 s shows that the movie really moves, not only that pause is off.
    ASSERT_TRUE(settle([&] { return session->isPlaying.get() && session->currentTime.get() > 0.3; }));
    EXPECT_EQ(power->held(), 1);
    EXPECT_EQ(property(*session, "pause"), "no");
    EXPECT_NEAR(session->duration.get(), 100, 1);

    // The local player's tracks, in the menu's groups, switched on the player.
    ASSERT_TRUE(settle([&] { return session->audioGroup.get() && session->subtitleGroup.get(); }));
    auto audio = session->audioGroup.get()->options();
    // Must hold before audio[1] is read. mpv numbers each kind of track from 1, so the second
    // audio track is aid 2 and the only subtitle is sid 1.
    ASSERT_EQ(audio.size(), 2u);
    session->select(audio[1], session->audioGroup.get());
    EXPECT_TRUE(settle([&] { return property(*session, "aid") == "2"; })) << property(*session, "aid");
    auto subtitles = Session::realTracks(session->subtitleGroup.get());
    ASSERT_EQ(subtitles.size(), 1u);
    session->select(subtitles[0], session->subtitleGroup.get());
    EXPECT_TRUE(settle([&] { return property(*session, "sid") == "1"; })) << property(*session, "sid");
    EXPECT_EQ(session->selectedSubtitle.get(), subtitles[0]);

    // A seek lands, and pausing keeps the position for the next time.
    session->seek(30);
    ASSERT_TRUE(settle([&] { return !session->isSeeking.get(); }));
    // Only a lower bound: the seek may land slightly early, and the movie plays on while the test
    // waits.
    EXPECT_GE(session->player.get()->currentTime(), 29.4);
    session->playAction();
    ASSERT_TRUE(settle([&] { return !session->isPlaying.get(); }));
    EXPECT_EQ(power->held(), 0);
    ASSERT_TRUE(stored("position:", film));
    EXPECT_NEAR(*stored("position:", film), 30, 2);
    EXPECT_EQ(Session::savedPosition(*store, film).has_value(), true);

    // Played to the end here: finished, nothing to resume.
    session->seek(98);
    ASSERT_TRUE(settle([&] { return !session->isSeeking.get(); }));
    // The movie was still paused during the seek to 98 s, so this starts it again for the last two
    // seconds.
    session->playAction();
    ASSERT_TRUE(settle([&] { return session->playedToEnd.get(); }));
    ASSERT_TRUE(settle([&] { return !session->isPlaying.get(); }));
    // Reaching the end removes the position that the pause at 30 s had stored.
    EXPECT_FALSE(stored("position:", film));
    EXPECT_EQ(store->objectForKey("finished:" + film.lexically_normal().string()), DefaultsValue(true));
    session->close();
    // Runs what closing left queued while the session and the fixture's store still exist.
    scheduler.runUntilIdle();
}

}  // namespace
}  // namespace telvane::test
