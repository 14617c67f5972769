// Contents, icon and tooltip of the subtitle and audio menu.
#include "ui/movie/MediaMenu.h"

#include "session/Session.h"

namespace telvane::MediaMenu {

// A null option gives an empty name instead of being dereferenced. items() relies on this for the
// audio group, whose options it passes on without a check.
std::string name(const std::shared_ptr<MediaSelectionOption>& option, const MovieState& state)
{
    if (!option)
        return {};
    if (const auto it = state.trackNames.find(option); it != state.trackNames.end())
        return it->second;
    return option->displayName();
}

std::string help(const MovieState& state)
{
    // Subtitles win when the movie has both groups; "Audio" is reached when there is no subtitle
    // group.
    if (state.subtitleGroup)
        return "Subtitles: " + (state.selectedSubtitle ? name(state.selectedSubtitle, state) : std::string("Off"));
    return state.audioGroup ? "Audio" : "No subtitles";
}

bool enabled(const MovieState& state)
{
    return state.canControlPlayback && (state.subtitleGroup || state.audioGroup);
}

Level iconLevel(const MovieState& state)
{
    // Tested before the selection, so a chosen subtitle does not show as primary while playback
    // cannot be controlled.
    if (!enabled(state))
        return Level::tertiary;
    return state.selectedSubtitle ? Level::primary : Level::secondary;
}

std::string iconSymbol(const MovieState& state)
{
    return state.selectedSubtitle ? "captions.bubble.fill" : "captions.bubble";
}

std::vector<Item> items(const MovieState& state)
{
    std::vector<Item> list;
    // On a TV that picks its own tracks nothing here would change what plays: the entries show
    // what the movie has, unmarked, and cannot be chosen.
    const bool choosable = !state.receiverChoosesTracks;
    // The note takes index 0 and moves the rows after it down by one. chooseMedia in
    // MovieScreenModel indexes a freshly built list, so the same state must give the same order.
    if (!choosable && (state.subtitleGroup || state.audioGroup))
        list.push_back({Item::Kind::note, receiverChoosesNote, false, false, nullptr, nullptr});
    if (state.subtitleGroup) {
        list.push_back({Item::Kind::header, "Subtitles", false, true, nullptr, nullptr});
        // "Off" has a null option but keeps its group, and chooseMedia hands both to select.
        list.push_back({Item::Kind::entry, "Off", choosable && !state.selectedSubtitle, choosable, nullptr,
            state.subtitleGroup});
        for (auto& option : Session::realTracks(state.subtitleGroup))
            list.push_back({Item::Kind::entry, name(option, state), choosable && option == state.selectedSubtitle,
                choosable, option, state.subtitleGroup});
    }
    if (state.audioGroup) {
        list.push_back({Item::Kind::header, "Audio", false, true, nullptr, nullptr});
        // The test for a null option keeps it from equalling an absent selectedAudio and being
        // marked as on.
        for (auto& option : state.audioGroup->options())
            list.push_back({Item::Kind::entry, name(option, state),
                choosable && option && option == state.selectedAudio, choosable, option, state.audioGroup});
    }
    return list;
}

}  // namespace telvane::MediaMenu
