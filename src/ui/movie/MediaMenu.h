// The subtitle button's pull-down menu: "Off" and the subtitle tracks, then the audio tracks when
// there are two or more, each marked when it is on; and the button's icon, colour and tooltip.
//
//   for (const auto& item : MediaMenu::items(state))
//       item.kind == MediaMenu::Item::Kind::header ? addHeader(item.title) : addEntry(item.title, item.on);
//
// Pure functions of the state; main thread like it.
#pragma once

#include "ui/movie/MovieState.h"

#include <memory>
#include <string>
#include <vector>

namespace telvane::MediaMenu {

// The name an option is shown under: its entry in trackNames, else its display name.
std::string name(const std::shared_ptr<MediaSelectionOption>& option, const MovieState& state);
std::string help(const MovieState& state);
bool enabled(const MovieState& state);

enum class Level { primary, secondary, tertiary };
Level iconLevel(const MovieState& state);
std::string iconSymbol(const MovieState& state);  // "captions.bubble" or "captions.bubble.fill"

// What the menu says, before its entries, while the TV chooses its own tracks.
inline constexpr const char* receiverChoosesNote = "The TV chooses its own tracks";

struct Item {
    // note: a line of text that explains, not a choice.
    enum class Kind { header, entry, note };
    Kind kind = Kind::entry;
    std::string title;
    bool on = false;
    bool enabled = true;
    std::shared_ptr<MediaSelectionOption> option;  // null for "Off" and headers
    std::shared_ptr<MediaSelectionGroup> group;    // null for headers
};
std::vector<Item> items(const MovieState& state);

}  // namespace telvane::MediaMenu
