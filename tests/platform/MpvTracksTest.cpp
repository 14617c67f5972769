// Audio and subtitle groups of a prepared MP4 on the libmpv player, and choosing tracks.
#include "platform/MpvTestSupport.h"

#include <mpv/client.h>

#include <cstdlib>

using namespace telvane;
using namespace telvane::test;

namespace {

// Loads an MP4 with two audio and two subtitle tracks and checks the choices the item offers, and
// what mpv really has selected after one is made. Groups are loaded asynchronously from an item
// that is ready, and options are then chosen through the group they came from. The item answers
// with the new choice at once while mpv follows later, so tests read mpv's own properties after
// waiting. A group is valid only for its own item and for the load it came from.
class MpvTracksTest : public MpvTest {
protected:
    // As the preparer writes it: two audio languages, a forced and an SDH subtitle.
    static std::filesystem::path prepared()
    {
        auto spec = eightSeconds("mp4");
        // English comes first and is the default, Dutch second. This order gives the positions in
        // options() and mpv's track ids, which count from 1.
        spec.audio = {{"aac", "stereo", "eng", std::nullopt, true}, {"aac", "stereo", "nld"}};
        MovieSpec::Subtitle forced{"mov_text", "nld"};
        forced.isForced = true;
        MovieSpec::Subtitle sdh{"mov_text", "eng"};
        sdh.hearingImpaired = true;
        sdh.isDefault = true;
        // The forced Dutch track becomes subtitle 1 and the English one for the hard of hearing
        // subtitle 2.
        spec.subtitles = {forced, sdh};
        return MediaFixtures::movie(spec);
    }

    std::shared_ptr<MediaSelectionGroup> group(PlayerItem& item, MediaCharacteristic characteristic)
    {
        // Two levels of empty: no value while the answer is outstanding, and a null group when the
        // item has none of this kind. A plain pointer could not tell them apart, and the wait
        // would never end for a file without subtitles.
        std::optional<std::shared_ptr<MediaSelectionGroup>> group;
        item.loadMediaSelectionGroup(characteristic, [&](auto loaded) { group = loaded; });
        EXPECT_TRUE(waitFor([&] { return group.has_value(); }));
        return group.value_or(nullptr);
    }

    // mpv's own view of the selection, read back from its track list.
    std::string selected(MpvPlayer& player, const char* property)
    {
        char* value = nullptr;
        std::string result;
        // mpv allocates the string, and it has to go back through mpv_free. On failure the result
        // stays empty, which matches none of the expected ids.
        if (mpv_get_property(player.core()->handle(), property, MPV_FORMAT_STRING, &value) >= 0) {
            result = value;
            mpv_free(value);
        }
        return result;
    }
};

}  // namespace

TEST_F(MpvTracksTest, GroupsCarryLanguagesAndFlags)
{
    ::setenv("LANGUAGE", "en", 1);
    // The language is set before the player and its groups are made, so that track names come out
    // in English on a machine set to another language.
    auto player = makePlayer();
    auto item = load(*player, prepared());
    auto audible = group(*item, MediaCharacteristic::audible);
    auto legible = group(*item, MediaCharacteristic::legible);
    ::unsetenv("LANGUAGE");
    ASSERT_TRUE(audible && legible);

    auto audio = audible->options();
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0]->languageCode(), "eng");
    EXPECT_EQ(audio[0]->displayName(), "English");
    EXPECT_TRUE(audio[0]->isDefault());
    EXPECT_EQ(audio[1]->languageCode(), "nld");
    EXPECT_EQ(audio[1]->displayName(), "Dutch");
    EXPECT_EQ(audio[1]->mediaSubTypes(), std::vector<std::string>{"aac"});
    // Sound always has a track selected, while subtitles may be off, as checked for the other
    // group below.
    EXPECT_FALSE(audible->allowsEmptySelection());

    auto subtitles = legible->options();
    ASSERT_EQ(subtitles.size(), 2u);
    EXPECT_EQ(subtitles[0]->languageCode(), "nld");
    EXPECT_TRUE(subtitles[0]->containsOnlyForcedSubtitles());
    EXPECT_FALSE(subtitles[0]->describesMusicAndSound());
    EXPECT_EQ(subtitles[1]->languageCode(), "eng");
    EXPECT_TRUE(subtitles[1]->describesMusicAndSound());
    EXPECT_FALSE(subtitles[1]->containsOnlyForcedSubtitles());
    EXPECT_EQ(subtitles[1]->mediaSubTypes(), std::vector<std::string>{"mov_text"});
    EXPECT_TRUE(legible->allowsEmptySelection());

    // Nothing has been chosen yet, so this is the track marked as default.
    EXPECT_EQ(item->selectedOption(*audible), audio[0]);

    // A file without subtitles has no legible group.
    auto plain = load(*player, MediaFixtures::movie(eightSeconds("mp4")));
    EXPECT_EQ(group(*plain, MediaCharacteristic::legible), nullptr);
    EXPECT_NE(group(*plain, MediaCharacteristic::audible), nullptr);
}

TEST_F(MpvTracksTest, SwitchingTracksAndASeekRightAfter)
{
    auto player = makePlayer();
    auto item = load(*player, prepared());
    auto audible = group(*item, MediaCharacteristic::audible);
    auto legible = group(*item, MediaCharacteristic::legible);
    ASSERT_TRUE(audible && legible);
    auto dutch = audible->options()[1];
    auto sdh = legible->options()[1];

    item->select(dutch, *audible);
    // Read without waiting: the item reports the choice before mpv has carried it out.
    EXPECT_EQ(item->selectedOption(*audible), dutch);
    // The seek waits for the switch: started together, mpv lands on a key frame instead.
    for (double target : {4.52, 3.3}) {
        // The first round chooses Dutch once more, the second goes back to English, each directly
        // followed by an exact seek.
        item->select(target == 4.52 ? dutch : audible->options()[0], *audible);
        double landed = seekAndWait(*player, target, 0, 0);
        // Neither target is on a key frame, which are at 0, 2, 4 and 6. A landing at 4 instead of
        // 4.52, or at 2 or 4 instead of 3.3, falls outside the one frame allowed.
        EXPECT_GE(landed, target - 1e-6);
        EXPECT_LE(landed, target + 0.04);
    }
    item->select(dutch, *audible);
    // The second option in the group is track 2 for mpv.
    ASSERT_TRUE(waitFor([&] { return selected(*player, "aid") == "2"; }));

    item->select(sdh, *legible);
    ASSERT_TRUE(waitFor([&] { return selected(*player, "sid") == "2"; }));
    EXPECT_EQ(item->selectedOption(*legible), sdh);
    item->select(nullptr, *legible);
    // mpv reports a subtitle track that is switched off as "no", not as an empty value.
    ASSERT_TRUE(waitFor([&] { return selected(*player, "sid") == "no"; }));
    EXPECT_EQ(item->selectedOption(*legible), nullptr);
}

TEST_F(MpvTracksTest, ChoicesThatNoLongerFitAreRefused)
{
    auto player = makePlayer();
    auto first = load(*player, prepared());
    auto firstAudio = group(*first, MediaCharacteristic::audible);
    auto firstSubtitles = group(*first, MediaCharacteristic::legible);
    ASSERT_TRUE(firstAudio && firstSubtitles);

    LogCapture log;
    // Audio cannot be off; an option of another group is not this group's.
    first->select(nullptr, *firstAudio);
    first->select(firstSubtitles->options()[1], *firstAudio);
    // Both refused choices leave the selection as it was, on the first track.
    EXPECT_EQ(first->selectedOption(*firstAudio), firstAudio->options()[0]);

    // The item is reloaded: its old groups name tracks of a file that is gone.
    auto second = load(*player, prepared());
    // Putting the first item back makes the player load it again, and the groups fetched before
    // that no longer belong to it.
    player->replaceCurrentItem(first);
    ASSERT_TRUE(waitFor([&] { return first->status() == PlayerItem::Status::readyToPlay && group(*first, MediaCharacteristic::audible); }));
    first->select(firstAudio->options()[1], *firstAudio);
    // A group of one item on another.
    auto current = group(*first, MediaCharacteristic::audible);
    // The group is a current one, but it belongs to the first item, so the second has to turn it
    // down.
    second->select(current->options()[1], *current);
    // Gives a wrongly accepted choice time to reach mpv before its track is read.
    scheduler.runUntil([] { return false; }, 0.3);
    EXPECT_EQ(selected(*player, "aid"), "1");
    logger().flush();
    // One line for each refusal: no audio, an option of another group, a group from before the
    // reload, and a group of another item.
    EXPECT_GE(log.lines().size(), 4u);
    for (const auto& line : log.lines())
        EXPECT_NE(line.find("player: track choice refused"), std::string::npos) << line;
}
