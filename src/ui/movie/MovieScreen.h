// The movie screen's decisions, worked out from the window's state: the mode, the title, the
// tooltips, the symbols, the rows and the card size. MovieScreenModel hands them to the QML.
//
//   auto mode = MovieScreen::mode(state);     // Mode::remote while an Apple TV plays the movie
//   auto help = MovieScreen::playHelp(state); // "Pause (Space)"
//
// Pure functions of their arguments; main thread like the state they read.
#pragma once

#include "ui/movie/MovieState.h"

#include <optional>
#include <string>
#include <string_view>

namespace telvane::MovieScreen {

// local: the movie plays in the window, "This Computer" being the chosen route.
enum class Mode { resume, preparing, waiting, handover, remote, stalled, ended, local };
std::string_view name(Mode mode);

Mode mode(const MovieState& state);
std::string title(const MovieState& state);
std::string playHelp(const MovieState& state);
// Time left as "45s", "12 min" or "1 h 5 min".
std::string etaText(double seconds);

// The symbol names of the icons ("play.fill" ...); the QML draws icons/{name}.svg.
// The card's hover glyph; empty for none.
std::string glyph(const MovieState& state);
enum class StillAction { none, playAction, togglePlayPause };
StillAction stillAction(const MovieState& state);
std::string playSymbol(const MovieState& state);
// The play button shows a spinner in place of its symbol.
bool playSpinner(const MovieState& state);
// The card shows the live video frame instead of the poster.
bool live(const MovieState& state);

std::string airPlayHelp(const MovieState& state);

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};
// The box the card may fill in a screen of w x h.
Size cardBox(double width, double height);
// The card in its box for a poster of that size (none, or a height of 0: 16:9).
Size cardSize(Size box, std::optional<Size> poster);

// What the row under the title shows.
struct TimelineRow {
    enum class Kind { stage, track, scrubber };
    Kind kind = Kind::track;
    std::string stage;              // kind stage, and the tooltip of a progress track
    std::optional<double> fraction; // kind track: the filled part, limited to 0...1; absent: empty
    bool dim = false;
    std::string leading;
    std::string trailing;
    bool operator==(const TimelineRow&) const = default;
};
TimelineRow timelineRow(const MovieState& state);

// The scrubber's texts (mode remote).
struct Scrubber {
    std::string leading;
    std::string trailing;
    double remaining = 0;
    // Present when the tooltip "Ends at {time}" applies: the seconds from now to the end.
    std::optional<double> endsIn;
    bool emphasized = false;  // primary colour while scrubbing or seeking
    bool operator==(const Scrubber&) const = default;
};
Scrubber scrubber(const MovieState& state, bool scrubbing, double scrubValue);

}  // namespace telvane::MovieScreen
