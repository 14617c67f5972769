// Audio and subtitle tracks of the played item: names from the plan's titles or the display
// names, the subtitle switched on in the user's language, and the user's choices.
#include "PlaybackFixture.h"

#include <cstdlib>

namespace telvane::test {
namespace {

namespace fs = std::filesystem;

using Spec = FakeOption::Spec;

// Calls the static chooser directly on fake groups, without playing anything. Each row gives
// tracks, titles and preferred language codes; the preferred codes are tried in order, so with nld
// before eng the Dutch track wins even though the English one matches too.
TEST(DefaultSubtitle, PrefersTheUsersLanguagesThenNonSDHThenTrackOrder)
{
    const struct {
        const char* name;
        std::vector<Spec> tracks;
        // May be shorter than the track list or empty. In the row whose two tracks are both plain
        // "English", only the title "English (SDH)" tells them apart, so index 1 is expected.
        std::vector<std::string> titles;  // the names map, by position
        std::vector<std::string> preferred;
        // An index into the tracks; nullopt means that no subtitle is to be switched on.
        std::optional<std::size_t> chosen;
    } cases[] = {
        {"Dutch before English", {{"Dutch", "nld"}, {"English", "eng"}}, {"Nederlands", "English (SDH)"},
            {"nld", "eng"}, 0},
        {"the non-SDH English although it comes second", {{"English", "eng"}, {"English", "eng"}},
            {"English (SDH)", "English"}, {"eng"}, 1},
        {"SDH by characteristic", {{"English", "eng", {"mov_text"}, true}, {"English", "eng"}}, {}, {"eng"}, 1},
        {"none in the user's languages", {{"French", "fra"}, {"German", "deu"}}, {}, {"nld", "eng"}, std::nullopt},
        {"a forced-only track is never chosen", {{"Dutch", "nld", {"mov_text"}, false, true}, {"English", "eng"}}, {},
            {"nld", "eng"}, 1},
        {"a track no file backs is skipped", {{"Dutch", "nld", {}}, {"German", "deu"}}, {}, {"nld", "deu"}, 1},
        {"the tag when there is no code", {{"English", std::nullopt, {"mov_text"}, false, false, "en-US"}}, {},
            {"eng"}, 0},
        {"no preference at all", {{"English", "eng"}}, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto group = std::make_shared<FakeGroup>(c.tracks);
        Session::TrackNames names;
        for (std::size_t i = 0; i < c.titles.size(); ++i)
            names[group->option(i)] = c.titles[i];
        auto chosen = Session::defaultSubtitle(group, names, c.preferred);
        // Compares the option itself rather than its language, since several rows hold two tracks
        // with the same code and only one of them is right.
        EXPECT_EQ(chosen, c.chosen ? group->option(*c.chosen) : nullptr);
    }
    // A null group, as for a movie without subtitles, gives an empty list.
    EXPECT_TRUE(Session::realTracks(nullptr).empty());
}

// Fixes the user's languages to Dutch, then English, for each test here. The environment belongs
// to the whole process, so the destructor must put the old value back or later tests in the same
// run would choose tracks by this one.
class Tracks : public PlaybackTest {
protected:
    Tracks()
    {
        const char* old = std::getenv("LANGUAGE");
        // Copied before setenv, which may invalidate the pointer getenv returned. An unset
        // variable stays nullopt, apart from an empty one, so that the destructor can unset it
        // again.
        oldLanguage = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("LANGUAGE", "nl:en", 1);
    }
    ~Tracks() override
    {
        if (oldLanguage)
            ::setenv("LANGUAGE", oldLanguage->c_str(), 1);
        else
            ::unsetenv("LANGUAGE");
    }
    std::optional<std::string> oldLanguage;
};

TEST_F(Tracks, TheMenuShowsThePlansTitlesAndASubtitleInTheUsersLanguageIsSwitchedOn)
{
    subtitleTitles = {"Nederlands", "English (SDH)"};
    // Has to be set before the movie is opened, because it fills in the groups of the item made
    // then.
    media->onItem = [](FakeItem& item) {
        item.legible = std::make_shared<FakeGroup>(std::vector<Spec>{{"Dutch", "nld"}, {"English", "eng"}});
        item.audible = std::make_shared<FakeGroup>(std::vector<Spec>{{"English", "eng", {"aac"}}});
        item.selection[item.audible.get()] = item.audible->option(0);
    };
    openReady();
    // The tracks are loaded four seconds of virtual time after the start: nothing at 3.99, and the
    // last 0.01 sets it off.
    scheduler.advance(3.99);
    EXPECT_EQ(item().groupLoads, 0);
    scheduler.advance(0.01);
    scheduler.runUntilIdle();
    FakeItem& played = item();
    // One load for the subtitle group and one for the audio group.
    EXPECT_EQ(played.groupLoads, 2);
    EXPECT_EQ(session->subtitleGroup.get(), played.legible);
    // Subtitles take the plan's titles, while the audio track, which has none here, falls back to
    // its display name.
    EXPECT_EQ(session->trackNames.get(), (Session::TrackNames{{played.legible->option(0), "Nederlands"},
        {played.legible->option(1), "English (SDH)"}, {played.audible->option(0), "English"}}));
    EXPECT_EQ(session->audioGroup.get(), nullptr) << "a single audio track offers no choice";
    EXPECT_EQ(session->selectedAudio.get(), played.audible->option(0));
    EXPECT_EQ(session->selectedSubtitle.get(), played.legible->option(0));
    EXPECT_EQ(played.selectedOption(*played.legible), played.legible->option(0));
    // The log uses the display name, not the title "Nederlands" that the menu shows.
    EXPECT_TRUE(logged("notice: subtitles: switched on Dutch"));
}

// Equal display names are numbered in track order from the second one on. The English tracks stand
// at 0, 1 and 3, and the last is "English 3" rather than 4, because the number counts the tracks
// of that name and not the position.
TEST_F(Tracks, UntitledTracksAreNumberedByDisplayName)
{
    media->onItem = [](FakeItem& item) {
        item.legible = std::make_shared<FakeGroup>(std::vector<Spec>{{"English", "eng"}, {"English", "eng"},
            {"Forced", "eng", {"mov_text"}, false, true}, {"English", "eng"}});
        item.audible = std::make_shared<FakeGroup>(std::vector<Spec>{{"English", "eng", {"aac"}}, {"French", "fra", {"ac3"}}});
        // Something is on already: no default is chosen.
        item.selection[item.legible.get()] = item.legible->option(1);
    };
    openReady();
    scheduler.advance(4);
    FakeItem& played = item();
    const auto& names = session->trackNames.get();
    EXPECT_EQ(names.at(played.legible->option(0)), "English");
    EXPECT_EQ(names.at(played.legible->option(1)), "English 2");
    EXPECT_EQ(names.at(played.legible->option(3)), "English 3");
    EXPECT_FALSE(names.contains(played.legible->option(2))) << "forced-only tracks are not listed";
    EXPECT_EQ(session->audioGroup.get(), played.audible);
    EXPECT_EQ(session->selectedSubtitle.get(), played.legible->option(1));
    EXPECT_EQ(loggedCount("subtitles: switched on"), 0);

    // The user's choices.
    session->select(nullptr, session->subtitleGroup.get());
    // A null option with the subtitle group means off, both in the session and on the item.
    EXPECT_EQ(session->selectedSubtitle.get(), nullptr);
    EXPECT_EQ(played.selectedOption(*played.legible), nullptr);
    session->select(played.audible->option(1), session->audioGroup.get());
    EXPECT_EQ(session->selectedAudio.get(), played.audible->option(1));
    // This group is neither the session's subtitle group nor its audio group, so the item records
    // the selection while the session's own selected tracks stay as they were.
    auto stranger = std::make_shared<FakeGroup>(std::vector<Spec>{{"Other"}});
    session->select(stranger->option(0), stranger);
    EXPECT_EQ(session->selectedAudio.get(), played.audible->option(1));
    EXPECT_EQ(played.selectedOption(*stranger), stranger->option(0)) << "the item only";
}

// With nl:en preferred, French and German match nothing: the subtitle group is still offered in
// the menu, but no option is on. The item has no audible group, so both audio values stay null.
TEST_F(Tracks, NoGroupsAndNoMatchingLanguageLeaveEverythingOff)
{
    media->onItem = [](FakeItem& item) {
        item.legible = std::make_shared<FakeGroup>(std::vector<Spec>{{"French", "fra"}, {"German", "deu"}});
    };
    openReady();
    scheduler.advance(4);
    EXPECT_EQ(session->subtitleGroup.get(), item().legible);
    EXPECT_EQ(session->selectedSubtitle.get(), nullptr);
    EXPECT_EQ(session->audioGroup.get(), nullptr);
    EXPECT_EQ(session->selectedAudio.get(), nullptr);
    session->stopPlayback();
    session->select(nullptr, session->subtitleGroup.get());  // no item: nothing
}

TEST_F(Tracks, OnATVThatChoosesItsOwnTracksAChoiceIsNotShownAsMade)
{
    media->onItem = [](FakeItem& item) {
        item.legible = std::make_shared<FakeGroup>(std::vector<Spec>{{"Dutch", "nld"}, {"English", "eng"}});
    };
    onAppleTV();
    scheduler.advance(4);
    scheduler.runUntilIdle();
    FakeItem& played = item();
    // The default is chosen on the TV's item as well, which gives the refused choice below
    // something to leave unchanged.
    ASSERT_EQ(session->selectedSubtitle.get(), played.legible->option(0));
    EXPECT_FALSE(session->receiverChoosesTracks());

    // The session asks the player for this each time, so changing it in mid-play takes effect at
    // once.
    player().trackChoicesBy = Player::TrackChoices::receiverOwn;
    EXPECT_TRUE(session->receiverChoosesTracks());
    // Refused before it reaches the item: option 0 stays selected there and in the session.
    session->select(played.legible->option(1), session->subtitleGroup.get());
    EXPECT_EQ(session->selectedSubtitle.get(), played.legible->option(0));
    EXPECT_EQ(played.selectedOption(*played.legible), played.legible->option(0));
    EXPECT_TRUE(logged("notice: tracks: the receiver chooses its own; the choice is not sent"));

    // A receiver that takes them: the choice is made (the player passes it on), and what the
    // receiver then says it plays is what is ticked.
    player().trackChoicesBy = Player::TrackChoices::receiver;
    session->select(played.legible->option(1), session->subtitleGroup.get());
    EXPECT_EQ(session->selectedSubtitle.get(), played.legible->option(1));
    // Stands for the receiver announcing what it plays. It overrides the user's choice of option
    // 1, and a null report below clears the tick.
    played.reportSelection(*played.legible, played.legible->option(0));
    EXPECT_EQ(session->selectedSubtitle.get(), played.legible->option(0));
    played.reportSelection(*played.legible, nullptr);
    EXPECT_EQ(session->selectedSubtitle.get(), nullptr);
}

TEST_F(Tracks, ALoadForAReplacedItemChangesNothing)
{
    media->onItem = [](FakeItem& item) {
        item.legible = std::make_shared<FakeGroup>(std::vector<Spec>{{"Dutch", "nld"}});
        // Loads stay unanswered until answerGroupLoads, which lets the test replace the item while
        // one is pending.
        item.holdGroupLoads = true;
    };
    openReady();
    scheduler.advance(4);
    // Holds the first item beyond its replacement; media->items.back() is the second one after the
    // next open.
    std::shared_ptr<FakeItem> first = media->items.back();
    // Only one load is out although there are two groups: the second is asked for once the first
    // has been answered.
    ASSERT_EQ(first->groupLoads, 1);

    // A second movie is adopted before the first one's tracks are in.
    fs::path other = dir.write("Other.mkv", "other");
    openReady(other);
    first->answerGroupLoads();
    scheduler.runUntilIdle();
    // The late answer lets the old load run on to its second group, so it is the result that is
    // dropped, not the loading. Dutch would match the user's languages, yet it is selected neither
    // in the session nor on the old item.
    EXPECT_EQ(first->groupLoads, 2);
    EXPECT_EQ(session->subtitleGroup.get(), nullptr);
    EXPECT_TRUE(session->trackNames.get().empty());
    EXPECT_EQ(first->selectedOption(*first->legible), nullptr);

    std::shared_ptr<FakeItem> second = media->items.back();
    // The second item waits its own four seconds, and its loads are held too, since the hook still
    // applies to it.
    scheduler.advance(4);
    second->answerGroupLoads();
    scheduler.runUntilIdle();
    scheduler.runUntilIdle();
    EXPECT_EQ(session->subtitleGroup.get(), second->legible);
    EXPECT_EQ(session->selectedSubtitle.get(), second->legible->option(0));
}

}  // namespace
}  // namespace telvane::test
