// Audio and subtitle tracks: loading the played item's groups, naming the tracks, switching on
// a subtitle in the user's language, and the user's choices.
#include "session/Session.h"

#include "platform/Player.h"
#include "subtitles/Language.h"
#include "support/Diagnostics.h"

#include <algorithm>
#include <limits>

namespace telvane {

namespace {

// Carries the answers of the two nested loads into the single finish step. Either group may be
// null, and finish tests each one before using it.
struct Groups {
    std::shared_ptr<MediaSelectionGroup> legible;
    std::shared_ptr<MediaSelectionGroup> audible;
};

}  // namespace

// Keeps the group's order, which loadTracks relies on when it pairs these tracks with the prepared
// titles by index. A null group gives an empty list.
std::vector<std::shared_ptr<MediaSelectionOption>> Session::realTracks(const std::shared_ptr<MediaSelectionGroup>& group)
{
    std::vector<std::shared_ptr<MediaSelectionOption>> tracks;
    if (!group)
        return tracks;
    for (const auto& option : group->options()) {
        if (option && !option->containsOnlyForcedSubtitles() && !option->mediaSubTypes().empty())
            tracks.push_back(option);
    }
    return tracks;
}

// Clears the published track state at once, then fills it in when the groups have loaded. The
// result is published only if `item` is still the player's current item, so a late answer for a
// replaced item changes nothing.
void Session::loadTracks(const std::shared_ptr<PlayerItem>& item)
{
    assertMainThread();
    subtitleGroup = nullptr;
    audioGroup = nullptr;
    selectedSubtitle = nullptr;
    selectedAudio = nullptr;
    trackNames = TrackNames{};
    // Lets go of the previous item's selection observer before the new item has one of its own.
    trackSelection = Subscription();

    std::weak_ptr<Session> weak = weak_from_this();
    // The groups load one after the other; the item is held until both have answered.
    auto finish = [weak, item](Groups groups) {
        auto self = weak.lock();
        if (!self || self->player.get()->currentItem() != item)
            return;  // the window moved on while loading

        std::vector<std::string> titles;
        if (const Playback* ready = self->playback())
            titles = ready->subtitleTitles;
        TrackNames names;
        // Counts display names already used, so that equal ones can be told apart: two untitled
        // tracks both called "English" become "English" and "English 2".
        std::map<std::string, int> seen;
        std::vector<std::shared_ptr<MediaSelectionOption>> subtitles = realTracks(groups.legible);
        for (std::size_t i = 0; i < subtitles.size(); ++i) {
            // Titles from the preparation go to tracks by position. With two titles and three
            // tracks, the third falls back to its display name.
            if (i < titles.size()) {
                names[subtitles[i]] = titles[i];
                continue;
            }
            std::string name = subtitles[i]->displayName();
            int count = ++seen[name];
            names[subtitles[i]] = count == 1 ? name : name + " " + std::to_string(count);
        }
        if (groups.audible) {
            for (const auto& option : groups.audible->options())
                names[option] = option->displayName();
        }

        self->trackNames = names;
        self->subtitleGroup = groups.legible;
        // With fewer than two audio options there is nothing to choose between, so no group is
        // published; the selected option and its name still are.
        self->audioGroup = groups.audible && groups.audible->options().size() >= 2 ? groups.audible : nullptr;
        self->selectedAudio = groups.audible ? item->selectedOption(*groups.audible) : nullptr;
        self->selectedSubtitle = groups.legible ? item->selectedOption(*groups.legible) : nullptr;

        // What the receiver says it plays is what the menu ticks.
        // The item keeps the observer: it holds the item weakly.
        std::weak_ptr<PlayerItem> weakItem = item;
        self->trackSelection = item->observeSelection([weak, weakItem, groups] {
            auto held = weak.lock();
            auto played = weakItem.lock();
            if (!held || !played || held->player.get()->currentItem() != played)
                return;
            // The callback compares against the published group, so a subtitle report counts only
            // while that group is the one on show.
            if (groups.legible && held->subtitleGroup.get() == groups.legible)
                held->selectedSubtitle = played->selectedOption(*groups.legible);
            if (groups.audible)
                held->selectedAudio = played->selectedOption(*groups.audible);
        });

        // A subtitle the item already has selected is left alone; the language default only fills
        // an empty selection.
        if (!self->selectedSubtitle.get() && groups.legible) {
            if (auto chosen = defaultSubtitle(groups.legible, names)) {
                item->select(chosen, *groups.legible);
                self->selectedSubtitle = chosen;
                logger().notice("subtitles: switched on " + chosen->displayName());
            }
        }
    };
    // The audible load starts inside the legible callback, so finish runs with both answers and
    // never with half of them.
    item->loadMediaSelectionGroup(MediaCharacteristic::legible,
        [item, finish](std::shared_ptr<MediaSelectionGroup> legible) {
            item->loadMediaSelectionGroup(MediaCharacteristic::audible,
                [finish, legible](std::shared_ptr<MediaSelectionGroup> audible) { finish({legible, audible}); });
        });
}

std::shared_ptr<MediaSelectionOption> Session::defaultSubtitle(const std::shared_ptr<MediaSelectionGroup>& in,
    const TrackNames& names)
{
    return defaultSubtitle(in, names, Language::preferred());
}

// Ranks each track by its language's index in `preferredLanguages`. With {"de", "en"} and the
// tracks en, de (SDH), de: en leads with rank 1, the SDH track replaces it with rank 0, and the
// plain de track wins that tie.
std::shared_ptr<MediaSelectionOption> Session::defaultSubtitle(const std::shared_ptr<MediaSelectionGroup>& in,
    const TrackNames& names, const std::vector<std::string>& preferredLanguages)
{
    constexpr std::size_t unranked = std::numeric_limits<std::size_t>::max();
    std::shared_ptr<MediaSelectionOption> best;
    std::size_t bestRank = unranked;
    bool bestIsSDH = true;
    for (const auto& option : realTracks(in)) {
        std::optional<std::string> code = option->languageCode();
        if (!code)
            code = option->extendedLanguageTag();
        // Normalized so that the code can be compared for equality with the preferred languages; a
        // track left without a code stays unranked.
        code = Language::normalize(code);
        std::size_t rank = unranked;
        if (code) {
            auto found = std::find(preferredLanguages.begin(), preferredLanguages.end(), *code);
            if (found != preferredLanguages.end())
                rank = static_cast<std::size_t>(found - preferredLanguages.begin());
        }
        // The given name counts as well as the option's own flag, so a track titled "(SDH)" is
        // ranked as one even when the flag is not set.
        auto name = names.find(option);
        bool isSDH = option->describesMusicAndSound() ||
            (name != names.end() && name->second.find("(SDH)") != std::string::npos);
        // Lower rank first, then not SDH, then the earlier track.
        if (!best || rank < bestRank || (rank == bestRank && bestIsSDH && !isSDH)) {
            best = option;
            bestRank = rank;
            bestIsSDH = isSDH;
        }
    }
    // The first track becomes `best` whatever its language, so the rank has to be tested here too.
    if (!best || bestRank == unranked)
        return nullptr;  // none in the user's languages
    return best;
}

// Without a player the answer is false.
bool Session::receiverChoosesTracks() const
{
    const auto& current = player.get();
    return current && current->trackChoices() == Player::TrackChoices::receiverOwn;
}

void Session::select(const std::shared_ptr<MediaSelectionOption>& option, const std::shared_ptr<MediaSelectionGroup>& in)
{
    assertMainThread();
    auto item = player.get()->currentItem();
    if (!item || !in)
        return;
    // A choice the TV would not carry out is not shown as made.
    if (receiverChoosesTracks()) {
        logger().notice("tracks: the receiver chooses its own; the choice is not sent");
        return;
    }
    // A null `option` is passed on as it is and turns the group off.
    item->select(option, *in);
    // The group's identity decides which published selection follows; a group that is neither of
    // the published ones updates neither.
    if (in == subtitleGroup.get())
        selectedSubtitle = option;
    else if (in == audioGroup.get())
        selectedAudio = option;
}

}  // namespace telvane
