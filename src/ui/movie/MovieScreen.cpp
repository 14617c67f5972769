// Mode, texts and sizes of the movie screen.
#include "ui/movie/MovieScreen.h"

#include "subtitles/Title.h"
#include "support/Image.h"
#include "ui/movie/Clock.h"

#include <algorithm>
#include <cmath>

namespace telvane::MovieScreen {

std::string_view name(Mode mode)
{
    switch (mode) {
    case Mode::resume: return "resume";
    case Mode::preparing: return "preparing";
    case Mode::waiting: return "waiting";
    case Mode::handover: return "handover";
    case Mode::remote: return "remote";
    case Mode::stalled: return "stalled";
    case Mode::ended: return "ended";
    case Mode::local: return "local";
    }
    return "resume";
}

// The order of the tests decides. The phase comes first, so the route fields count only during
// Playback. A handover then outranks the current device, and the end of the movie outranks the
// check for a TV that dropped out.
Mode mode(const MovieState& state)
{
    if (std::holds_alternative<Session::Preparation>(state.phase))
        return Mode::preparing;
    if (!std::holds_alternative<Session::Playback>(state.phase))
        return Mode::resume;
    if (state.handingOverTo)
        return Mode::handover;
    if (!state.deviceName) {
        // Without a TV and without local playback the mode is waiting, even when playedToEnd is
        // set.
        if (!state.playsHere)
            return Mode::waiting;
        return state.playedToEnd ? Mode::ended : Mode::local;
    }
    // The TV's session ends with the movie: that is the end, not a TV that failed.
    if (state.playedToEnd)
        return Mode::ended;
    return state.isOnAppleTV ? Mode::remote : Mode::stalled;
}

std::string title(const MovieState& state)
{
    // In resume mode the name comes from the last movie's source; without a last movie state.title
    // is used there too.
    if (mode(state) == Mode::resume && state.lastMovie)
        return Title::pretty(state.lastMovie->source);
    return state.title;
}

namespace {

// A name that is present but empty is as good as none.
std::string nameOr(const std::optional<std::string>& name, const char* fallback)
{
    return name && !name->empty() ? *name : fallback;
}

}  // namespace

std::string playHelp(const MovieState& state)
{
    const auto& tv = state.deviceName;
    // A named TV outranks playsHere, as in mode(), so the tooltip and the mode agree on where the
    // movie plays.
    const bool here = !tv && state.playsHere;
    switch (mode(state)) {
    case Mode::resume:
        // A cancelled preparation is told apart here because mode() has no value of its own for
        // it.
        if (state.preparationCancelled)
            return "Prepare Again from the Start (Space)";
        if (here)
            return "Resume on this computer (Space)";
        return tv ? "Resume on " + *tv + " (Space)" : "Resume and choose an Apple TV (Space)";
    case Mode::preparing:
        if (here)
            return "Starts on this computer when ready";
        return tv ? "Starts on " + *tv + " when ready" : "Choose an Apple TV (Space)";
    case Mode::waiting:
        return "Choose an Apple TV (Space)";
    case Mode::handover:
        return "Sending to " + nameOr(state.handingOverTo, "Apple TV") + "\u2026";
    case Mode::remote:
    case Mode::local:
        return state.isPlaying ? "Pause (Space)" : "Play (Space)";
    case Mode::stalled:
        return nameOr(tv, "The Apple TV") + " didn't take it. Try again (Space)";
    case Mode::ended:
        if (here)
            return "Ended. Play again (Space)";
        return "Ended. Play again on " + nameOr(tv, "the Apple TV") + " (Space)";
    }
    return {};
}

// Works on whole seconds, then on whole minutes. 59.4 gives "59s", 60 gives "1 min", 3569 gives
// "59 min", 3570 gives "1 h 0 min" and 3900 gives "1 h 5 min".
std::string etaText(double seconds)
{
    // Converting NaN or infinity to long long is undefined, so they leave here as an empty text.
    if (!std::isfinite(seconds))
        return {};
    const double n = std::round(seconds);
    if (n <= 59)
        return std::to_string(static_cast<long long>(n)) + "s";
    // The added 30 seconds make the truncating division round to the nearest minute: 89 becomes
    // 119 and reads 1 min, 90 becomes 120 and reads 2 min.
    const long long t = static_cast<long long>(n) + 30;
    const long long m = t / 60;
    if (t > 3599)
        return std::to_string(t / 3600) + " h " + std::to_string(m % 60) + " min";
    return std::to_string(m) + " min";
}

std::string glyph(const MovieState& state)
{
    // Kept in step with stillAction(), which offers no click on the card after a cancelled
    // preparation.
    if (state.preparationCancelled)
        return {};
    switch (mode(state)) {
    case Mode::resume:
    case Mode::ended: return "play.fill";
    case Mode::remote:
    case Mode::local: return state.isPlaying ? "pause.fill" : "play.fill";
    default: return {};
    }
}

StillAction stillAction(const MovieState& state)
{
    // A cancelled preparation starts again only through its labelled action.
    if (state.preparationCancelled)
        return StillAction::none;
    switch (mode(state)) {
    case Mode::resume:
    case Mode::ended: return StillAction::playAction;
    case Mode::remote:
    case Mode::local: return state.canControlPlayback ? StillAction::togglePlayPause : StillAction::none;
    default: return StillAction::none;
    }
}

std::string playSymbol(const MovieState& state)
{
    switch (mode(state)) {
    case Mode::stalled: return "arrow.clockwise";
    case Mode::remote:
    case Mode::local: return state.isPlaying ? "pause.fill" : "play.fill";
    default: return "play.fill";
    }
}

bool playSpinner(const MovieState& state)
{
    const Mode m = mode(state);
    // A handover spins by itself; a seek counts only while the movie plays on a TV or here.
    return m == Mode::handover || ((m == Mode::remote || m == Mode::local) && state.isSeeking);
}

bool live(const MovieState& state)
{
    return state.showsLiveFrame && !state.scrubPreview;
}

std::string airPlayHelp(const MovieState& state)
{
    if (state.deviceName)
        return "Playing on " + *state.deviceName;
    return state.playsHere ? "Playing on this computer" : "Choose an Apple TV";
}

Size cardBox(double width, double height)
{
    // Takes off 64 for the width and 206 for the height, then applies the limits. 800 x 600 gives
    // 736 x 300, and 200 x 250 gives the minimum of 200 x 110. The minimums also keep the box
    // usable for a screen size of 0.
    return {std::max(width - 64, 200.0), std::max(std::min(height - 206, 300.0), 110.0)};
}

Size cardSize(Size box, std::optional<Size> poster)
{
    // Both sides must be above 0: a zero height would divide by zero here, and a zero width would
    // make the ratio 0 and the height below 0/0.
    const double r = poster && poster->height > 0 && poster->width > 0 ? poster->width / poster->height : 16.0 / 9.0;
    // Fills the height unless that gets too wide. In a box of 736 x 300 a 16:9 card is about 533 x
    // 300; in one of 200 x 300 the width limits it to 200 x 112.5.
    const double w = std::min(box.width, box.height * r);
    return {w, w / r};
}

namespace {

double limitedFraction(double f)
{
    // NaN would pass through clamp unchanged, since its comparisons are false, so it is turned
    // into 0 first. Infinity becomes 0 as well, not 1.
    return std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
}

}  // namespace

TimelineRow timelineRow(const MovieState& state)
{
    TimelineRow row;
    if (const auto* preparation = std::get_if<Session::Preparation>(&state.phase)) {
        row.stage = preparation->stage;
        // Without a progress value there is no bar to fill, so the row shows the stage text.
        if (!preparation->progress) {
            row.kind = TimelineRow::Kind::stage;
            return row;
        }
        const double progress = limitedFraction(*preparation->progress);
        row.fraction = progress;
        row.dim = true;
        // The cast cuts off instead of rounding, so 0.999 reads "99%" and "100%" appears only at
        // 1.
        row.leading = std::to_string(static_cast<int>(progress * 100)) + "%";
        // At one second or less the trailing text stays empty.
        if (preparation->eta && *preparation->eta > 1)
            row.trailing = etaText(*preparation->eta);
        return row;
    }
    // The row carries no times here; they come from scrubber(), which also knows the drag
    // position.
    if (mode(state) == Mode::remote || mode(state) == Mode::local) {
        row.kind = TimelineRow::Kind::scrubber;
        return row;
    }
    if (state.preparationCancelled) {
        row.kind = TimelineRow::Kind::stage;  // the screen shows its own words and button
        return row;
    }
    if (state.savedTimeline) {
        auto [position, duration] = *state.savedTimeline;
        if (mode(state) == Mode::ended)
            position = duration;  // the player may stand a moment before the last frame
        // A duration of 0 makes this NaN or infinite, which limitedFraction turns into 0. For 30
        // of 120 seconds the row gets 0.25, "0:30" and "-1:30".
        row.fraction = limitedFraction(position / duration);
        row.leading = Clock::shortText(position);
        row.trailing = "-" + Clock::shortText(std::max(duration - position, 0.0));
    } else {
        row.leading = "--:--";
        row.trailing = "--:--";
    }
    return row;
}

Scrubber scrubber(const MovieState& state, bool scrubbing, double scrubValue)
{
    // During a drag the texts follow the finger or pointer, not the player. At 3480 of 3600
    // seconds they read "58:00" and "-2:00".
    const double shown = scrubbing ? scrubValue : state.currentTime;
    Scrubber s;
    s.remaining = std::max(state.duration - shown, 0.0);
    s.leading = Clock::shortText(shown);
    s.trailing = "-" + Clock::shortText(s.remaining);
    // With 60 seconds or less left endsIn stays absent, and MovieScreenModel::scrubHelp then
    // returns an empty tooltip.
    if (s.remaining > 60)
        s.endsIn = s.remaining;
    s.emphasized = scrubbing || state.isSeeking;
    return s;
}

}  // namespace telvane::MovieScreen
