// The subtitle that is on when a movie loads in the real libmpv player: the one the user's
// languages choose, never the one the file flags as default.
#include "platform/MpvTestSupport.h"

#include "common/MemoryDefaults.h"
#include "platform/Player.h"
#include "session/Session.h"

#include <mpv/client.h>

#include <cstdlib>

namespace telvane::test {
namespace {

class TracksMpvTest : public MpvTest {
protected:
    // English for the hard of hearing flagged as the default track, then French and Dutch, as a
    // movie played as it is may come.
    static std::filesystem::path movie()
    {
        auto spec = eightSeconds("mp4");
        spec.audio = {{"aac", "stereo", "eng"}, {"aac", "stereo", "deu"}};
        MovieSpec::Subtitle english{"mov_text", "eng"};
        english.hearingImpaired = true;
        english.isDefault = true;
        spec.subtitles = {english, {"mov_text", "fra"}, {"mov_text", "nld"}};
        return MediaFixtures::movie(spec);
    }

    std::string property(MpvPlayer& player, const char* name)
    {
        char* value = nullptr;
        std::string result;
        if (mpv_get_property(player.core()->handle(), name, MPV_FORMAT_STRING, &value) >= 0) {
            result = value;
            mpv_free(value);
        }
        return result;
    }
};

TEST_F(TracksMpvTest, TheUsersLanguagesDecideNotTheFilesDefaultFlag)
{
    const struct {
        const char* language;
        std::optional<std::string> chosen;  // the language of the subtitle on
        const char* sid;                    // what mpv then plays
    } cases[] = {
        {"nl:en", "nld", "3"},
        {"fr_FR", "fra", "2"},
        {"de", std::nullopt, "no"},
    };
    const char* saved = std::getenv("LANGUAGE");
    std::string before = saved ? saved : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ::setenv("LANGUAGE", c.language, 1);
        Session::Environment environment;
        environment.defaults = std::make_shared<MemoryDefaults>();
        auto session = Session::create(std::move(environment));
        auto player = makePlayer();
        auto item = load(*player, movie());
        ASSERT_EQ(item->status(), PlayerItem::Status::readyToPlay);
        session->player = std::static_pointer_cast<Player>(player);
        // mpv itself switched nothing on, whatever the file flags.
        EXPECT_EQ(property(*player, "sid"), "no");

        session->loadTracks(item);
        ASSERT_TRUE(waitFor([&] { return session->subtitleGroup.get() != nullptr; }));
        auto chosen = session->selectedSubtitle.get();
        EXPECT_EQ(chosen ? chosen->languageCode() : std::nullopt, c.chosen);
        EXPECT_TRUE(waitFor([&] { return property(*player, "sid") == c.sid; })) << property(*player, "sid");
        // The audio that plays is the one the menu ticks.
        ASSERT_NE(session->audioGroup.get(), nullptr);
        ASSERT_NE(session->selectedAudio.get(), nullptr);
        EXPECT_EQ(session->selectedAudio.get(), session->audioGroup.get()->options()[0]);
        player->replaceCurrentItem(nullptr);
    }
    if (saved)
        ::setenv("LANGUAGE", before.c_str(), 1);
    else
        ::unsetenv("LANGUAGE");
}

}  // namespace
}  // namespace telvane::test
