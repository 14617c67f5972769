// The media menu's entries, marks, icon and tooltip for movies with 0, 1 and 3 subtitle tracks
// and 1 and 2 audio tracks.
#include "FakeTracks.h"
#include "ui/movie/MediaMenu.h"

#include <gtest/gtest.h>

namespace telvane {
namespace {

using test::group;
using test::option;

// "title" for entries, "[title]" for headers, "(title)" for notes, "*" after a marked entry.
std::vector<std::string> lines(const MovieState& state)
{
    // The order of items() is kept, so one comparison with a literal vector checks order, headers,
    // notes and marks together.
    std::vector<std::string> result;
    for (const auto& item : MediaMenu::items(state)) {
        if (item.kind == MediaMenu::Item::Kind::header)
            result.push_back("[" + item.title + "]");
        else if (item.kind == MediaMenu::Item::Kind::note)
            result.push_back("(" + item.title + ")");
        else
            result.push_back(item.title + (item.on ? "*" : ""));
    }
    return result;
}

// Playback can be controlled from the start, because without that the button is off and its icon
// tertiary whatever the tracks are. Each test then adds just the tracks it is about.
MovieState loaded()
{
    MovieState state;
    state.canControlPlayback = true;
    return state;
}

TEST(MediaMenu, NoSubtitlesAndOneAudioTrack)
{
    MovieState state = loaded();
    // The audio track is given as the selection with no audioGroup around it, and a selection
    // alone adds no row to the menu.
    state.selectedAudio = option("English", {"aac"});
    EXPECT_TRUE(lines(state).empty());
    EXPECT_FALSE(MediaMenu::enabled(state));
    EXPECT_EQ(MediaMenu::iconLevel(state), MediaMenu::Level::tertiary);
    EXPECT_EQ(MediaMenu::iconSymbol(state), "captions.bubble");
    EXPECT_EQ(MediaMenu::help(state), "No subtitles");
}

TEST(MediaMenu, OneSubtitleTrackNamedByTrackNames)
{
    MovieState state = loaded();
    auto dutch = option("Dutch");
    state.subtitleGroup = group({dutch});
    // trackNames is keyed by the option and wins over the option's own name, so "Dutch" is listed
    // as "Nederlands", in the menu and in the tooltip alike.
    state.trackNames[dutch] = "Nederlands";
    EXPECT_EQ(lines(state), (std::vector<std::string>{"[Subtitles]", "Off*", "Nederlands"}));
    EXPECT_EQ(MediaMenu::help(state), "Subtitles: Off");
    EXPECT_EQ(MediaMenu::iconLevel(state), MediaMenu::Level::secondary);

    // Selecting moves the mark from Off to the track, fills the symbol and raises the icon from
    // secondary to primary.
    state.selectedSubtitle = dutch;
    EXPECT_EQ(lines(state), (std::vector<std::string>{"[Subtitles]", "Off", "Nederlands*"}));
    EXPECT_EQ(MediaMenu::help(state), "Subtitles: Nederlands");
    EXPECT_EQ(MediaMenu::iconSymbol(state), "captions.bubble.fill");
    EXPECT_EQ(MediaMenu::iconLevel(state), MediaMenu::Level::primary);

    // Choosing "Off" selects no option in the subtitle group.
    const auto items = MediaMenu::items(state);
    EXPECT_EQ(items[1].option, nullptr);
    // Off still carries its group: with a null option, the group is what tells a subtitle choice
    // from an audio one.
    EXPECT_EQ(items[1].group, state.subtitleGroup);

    // While playback cannot be controlled the button is off, its tooltip still names the track.
    state.canControlPlayback = false;
    EXPECT_FALSE(MediaMenu::enabled(state));
    EXPECT_EQ(MediaMenu::iconLevel(state), MediaMenu::Level::tertiary);
    EXPECT_EQ(MediaMenu::help(state), "Subtitles: Nederlands");
}

TEST(MediaMenu, ThreeSubtitleTracksAndTwoAudioTracks)
{
    MovieState state = loaded();
    auto dutch = option("Nederlands");
    auto forced = option("English (Forced)", {"mov_text"}, true);
    auto sdh = option("English (SDH)");
    auto phantom = option("Unbacked", {});
    // Four options go in and two are listed, so a row's position in the menu can't be used as an
    // index into the group.
    state.subtitleGroup = group({dutch, forced, sdh, phantom});
    auto stereo = option("English", {"aac"});
    auto surround = option("English", {"ac-3"});
    state.audioGroup = group({stereo, surround});
    // Both audio options are called "English" and differ by title only through trackNames. The
    // single mark on "English 2" shows that the selection is matched by option and not by display
    // name.
    state.trackNames[stereo] = "English 1";
    state.trackNames[surround] = "English 2";
    state.selectedAudio = surround;

    // Forced-only and unbacked entries are not real tracks; audio lists every option.
    EXPECT_EQ(lines(state), (std::vector<std::string>{"[Subtitles]", "Off*", "Nederlands", "English (SDH)",
                                "[Audio]", "English 1", "English 2*"}));

    // A selected subtitle that is not listed: nothing marked, tooltip by its display name.
    state.selectedSubtitle = forced;
    EXPECT_EQ(lines(state), (std::vector<std::string>{"[Subtitles]", "Off", "Nederlands", "English (SDH)", "[Audio]",
                                "English 1", "English 2*"}));
    EXPECT_EQ(MediaMenu::help(state), "Subtitles: English (Forced)");
    EXPECT_EQ(MediaMenu::iconSymbol(state), "captions.bubble.fill");

    const auto items = MediaMenu::items(state);
    // The rows are 0 [Subtitles], 1 Off, 2 Nederlands, 3 English (SDH), 4 [Audio] and 5 English 1,
    // so headers and Off count towards the index.
    EXPECT_EQ(items[3].option, sdh);
    EXPECT_EQ(items[5].option, stereo);
    EXPECT_EQ(items[5].group, state.audioGroup);
}

TEST(MediaMenu, TwoAudioTracksWithoutSubtitles)
{
    MovieState state = loaded();
    auto first = option("English", {"aac"});
    auto second = option("Deutsch", {"aac"});
    state.audioGroup = group({first, second});
    state.selectedAudio = first;
    // Without a subtitle group both the [Subtitles] header and its Off row are gone, and the audio
    // section has no Off of its own.
    EXPECT_EQ(lines(state), (std::vector<std::string>{"[Audio]", "English*", "Deutsch"}));
    EXPECT_EQ(MediaMenu::help(state), "Audio");
    EXPECT_TRUE(MediaMenu::enabled(state));
    // A selected audio track leaves the icon at secondary; it was a selected subtitle that made it
    // primary above.
    EXPECT_EQ(MediaMenu::iconLevel(state), MediaMenu::Level::secondary);
}

TEST(MediaMenu, OnATVThatChoosesItsOwnTracksNothingIsMarkedOrOffered)
{
    MovieState state = loaded();
    auto dutch = option("Nederlands");
    state.subtitleGroup = group({dutch});
    state.selectedSubtitle = dutch;
    auto first = option("English", {"aac"});
    auto second = option("Deutsch", {"aac"});
    state.audioGroup = group({first, second});
    state.selectedAudio = first;
    // Checked before the receiver fields are set, so that the disabled entries further down come
    // from those fields and not from the tracks.
    for (const auto& item : MediaMenu::items(state))
        EXPECT_TRUE(item.enabled) << item.title;

    state.isOnAppleTV = true;
    state.receiverChoosesTracks = true;
    // Both selections are still set in the state, yet neither row gets a star, not even Off, and
    // the note goes ahead of the first section.
    EXPECT_EQ(lines(state), (std::vector<std::string>{"(The TV chooses its own tracks)", "[Subtitles]", "Off",
                                "Nederlands", "[Audio]", "English", "Deutsch"}));
    for (const auto& item : MediaMenu::items(state)) {
        // The note and the headers are passed over, as the rule is about rows that could be
        // chosen.
        if (item.kind == MediaMenu::Item::Kind::entry) {
            EXPECT_FALSE(item.enabled) << item.title;
        }
    }
    // The button still opens the menu that says so.
    EXPECT_TRUE(MediaMenu::enabled(state));
}

}  // namespace
}  // namespace telvane
