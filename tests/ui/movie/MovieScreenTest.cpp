// The movie screen's mode, texts, rows and card sizes.
#include "support/Image.h"
#include "ui/movie/Clock.h"
#include "ui/movie/MovieScreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace telvane {
namespace {

using MovieScreen::Mode;

// A playable movie with no device, no handover and no TV, which mode() reads as waiting. Tests add
// route fields on top of it.
MovieState ready()
{
    MovieState state;
    state.phase = Session::Playback{"/m/Film.mkv", "/m/Film.mp4", {}, {}};
    return state;
}

TEST(MovieScreenMode, EveryPhaseRouteAndHandover)
{
    // The order matters: the expectation below goes by index, 1 for Preparation and 2 for
    // Playback, and the loop bound of 4 is the length of this array.
    const Session::Phase phases[] = {Session::Idle{}, Session::Preparation{"/m/Film.mkv", 0.5, "Converting", 30},
        Session::Playback{}, Session::Failure{std::nullopt, "broken", false}};
    for (std::size_t p = 0; p < 4; ++p)
        for (bool handover : {false, true})
            for (bool device : {false, true})
                for (bool onTV : {false, true}) {
                    // Built anew for each of the 4 x 2 x 2 x 2 = 32 combinations, so no route
                    // field is carried over from the one before.
                    MovieState state;
                    state.phase = phases[p];
                    if (handover)
                        state.handingOverTo = "Den";
                    if (device)
                        state.deviceName = "Den";
                    state.isOnAppleTV = onTV;
                    // Read this as a list of priorities. Outside Playback the phase alone decides.
                    // Within it a handover beats a missing device, and a missing device beats
                    // onTV: with no handover and no device the mode is waiting even though
                    // isOnAppleTV is set.
                    Mode expected = p == 1 ? Mode::preparing
                        : p != 2          ? Mode::resume
                        : handover        ? Mode::handover
                        : !device         ? Mode::waiting
                        : onTV            ? Mode::remote
                                          : Mode::stalled;
                    EXPECT_EQ(MovieScreen::mode(state), expected)
                        << "phase " << p << " handover " << handover << " device " << device << " onTV " << onTV;
                }
}

TEST(MovieScreenTexts, PlayHelpInEveryMode)
{
    // The table fills these fields by position, so moving one here means moving a column there. In
    // device and handingOverTo, {} is no value at all, which is not the same as an empty name.
    struct Case {
        Session::Phase phase;
        std::optional<std::string> device;
        std::optional<std::string> handingOverTo;
        bool onTV;
        bool playing;
        const char* help;
    };
    const Session::Phase idle = Session::Idle{};
    const Session::Phase preparing = Session::Preparation{"/m/F.mkv", std::nullopt, "Probing", std::nullopt};
    const Session::Phase playback = Session::Playback{};
    // An empty string is a route without a known name: as device it gives "The Apple TV didn't
    // take it", as handover "Sending to Apple TV", whereas {} for both gives "Choose an Apple TV".
    // The row with Den and Loft shows that a handover's text names its target and not the current
    // device.
    const Case cases[] = {
        {idle, "Den", {}, false, false, "Resume on Den (Space)"},
        {idle, {}, {}, false, false, "Resume and choose an Apple TV (Space)"},
        {preparing, "Den", {}, false, false, "Starts on Den when ready"},
        {preparing, {}, {}, false, false, "Choose an Apple TV (Space)"},
        {playback, {}, {}, false, false, "Choose an Apple TV (Space)"},
        {playback, "Den", "Loft", false, false, "Sending to Loft\u2026"},
        {playback, {}, "", false, false, "Sending to Apple TV\u2026"},
        {playback, "", {}, false, false, "The Apple TV didn't take it. Try again (Space)"},
        {playback, "Den", {}, true, true, "Pause (Space)"},
        {playback, "Den", {}, true, false, "Play (Space)"},
        {playback, "Den", {}, false, false, "Den didn't take it. Try again (Space)"},
    };
    for (const auto& c : cases) {
        MovieState state;
        state.phase = c.phase;
        state.deviceName = c.device;
        state.handingOverTo = c.handingOverTo;
        state.isOnAppleTV = c.onTV;
        state.isPlaying = c.playing;
        EXPECT_EQ(MovieScreen::playHelp(state), c.help);
    }
    // A handover whose name is unknown.
    MovieState unnamed = ready();
    // An optional without a value counts as no handover, so the text is the one for waiting.
    unnamed.handingOverTo = std::optional<std::string>{};
    EXPECT_EQ(MovieScreen::playHelp(unnamed), "Choose an Apple TV (Space)");
}

TEST(MovieScreenTexts, AirPlayHelpAndSymbols)
{
    MovieState state = ready();
    EXPECT_EQ(MovieScreen::airPlayHelp(state), "Choose an Apple TV");
    state.deviceName = "Den";
    EXPECT_EQ(MovieScreen::airPlayHelp(state), "Playing on Den");

    // stalled: retry symbol, no glyph, card not clickable
    EXPECT_EQ(MovieScreen::playSymbol(state), "arrow.clockwise");
    EXPECT_EQ(MovieScreen::glyph(state), "");
    EXPECT_EQ(MovieScreen::stillAction(state), MovieScreen::StillAction::none);

    state.isOnAppleTV = true;  // remote
    state.isPlaying = true;
    EXPECT_EQ(MovieScreen::playSymbol(state), "pause.fill");
    EXPECT_EQ(MovieScreen::glyph(state), "pause.fill");
    EXPECT_EQ(MovieScreen::stillAction(state), MovieScreen::StillAction::none);  // cannot control yet
    state.canControlPlayback = true;
    EXPECT_EQ(MovieScreen::stillAction(state), MovieScreen::StillAction::togglePlayPause);
    EXPECT_FALSE(MovieScreen::playSpinner(state));
    state.isSeeking = true;
    EXPECT_TRUE(MovieScreen::playSpinner(state));

    // The handover wins over the playing and seeking set above: the symbol goes back from
    // pause.fill to play.fill, while the spinner stays on.
    state.handingOverTo = "Den";
    EXPECT_TRUE(MovieScreen::playSpinner(state));
    EXPECT_EQ(MovieScreen::playSymbol(state), "play.fill");

    // A default state has no movie playing or preparing and reads as resume, where a click on the
    // card runs the play action instead of toggling playback.
    MovieState resume;
    EXPECT_EQ(MovieScreen::glyph(resume), "play.fill");
    EXPECT_EQ(MovieScreen::stillAction(resume), MovieScreen::StillAction::playAction);

    // After Cancel Preparing a click on the picture starts nothing: preparing again is the
    // screen's labelled button (and Space, which says so).
    MovieState cancelled;
    cancelled.preparationCancelled = true;
    // The action is allowed, so the empty glyph and the dead click below come from the
    // cancellation and not from a play action that is unavailable.
    cancelled.canPlayAction = true;
    EXPECT_EQ(MovieScreen::mode(cancelled), Mode::resume);
    EXPECT_EQ(MovieScreen::glyph(cancelled), "");
    EXPECT_EQ(MovieScreen::stillAction(cancelled), MovieScreen::StillAction::none);
    EXPECT_EQ(MovieScreen::playHelp(cancelled), "Prepare Again from the Start (Space)");
    // Resume normally has a track row, with times or dashes; after a cancellation the row carries
    // stage text instead.
    EXPECT_EQ(MovieScreen::timelineRow(cancelled).kind, MovieScreen::TimelineRow::Kind::stage);
}

TEST(MovieScreenTexts, AMovieThatPlayedToItsEndOnTheTVShowsAsEnded)
{
    // The receiver's session is over with the movie: not on the TV any more, yet no failure.
    MovieState state = ready();
    // A named device without isOnAppleTV would read as stalled; playedToEnd is what turns it into
    // ended.
    state.deviceName = "Den";
    state.playedToEnd = true;
    // The last known position is 1.4 s short of the duration. Plain division would give 88.6 / 90
    // = 0.984 and leave a second on the clock, so an ended movie has to be shown at exactly 1.0
    // with nothing left.
    state.currentTime = 88.6;
    state.duration = 90;
    state.savedTimeline = std::pair(88.6, 90.0);
    state.showsLiveFrame = true;
    EXPECT_EQ(MovieScreen::mode(state), Mode::ended);
    EXPECT_EQ(MovieScreen::name(Mode::ended), "ended");
    EXPECT_EQ(MovieScreen::playHelp(state), "Ended. Play again on Den (Space)");
    EXPECT_EQ(MovieScreen::playSymbol(state), "play.fill");
    EXPECT_EQ(MovieScreen::glyph(state), "play.fill");
    EXPECT_EQ(MovieScreen::stillAction(state), MovieScreen::StillAction::playAction);
    EXPECT_FALSE(MovieScreen::playSpinner(state));
    MovieScreen::TimelineRow row = MovieScreen::timelineRow(state);
    EXPECT_EQ(row.kind, MovieScreen::TimelineRow::Kind::track);
    EXPECT_EQ(row.fraction, 1.0) << "the timeline is at the end";
    EXPECT_EQ(row.trailing, "-" + Clock::shortText(0));

    // Another start clears the end; a handover shows as one.
    state.handingOverTo = "Den";
    // playedToEnd is still true here and in the waiting check below, so both a handover and a
    // missing device take precedence over it.
    EXPECT_EQ(MovieScreen::mode(state), Mode::handover);
    state.handingOverTo.reset();
    state.deviceName.reset();
    EXPECT_EQ(MovieScreen::mode(state), Mode::waiting);
}

TEST(MovieScreenTexts, ThisComputerChosenPlaysInTheWindowWithTheTVsControls)
{
    // No device is named. playsHere alone turns what would be waiting into local.
    MovieState state = ready();
    state.playsHere = true;
    state.canControlPlayback = true;
    state.showsLiveFrame = true;
    state.currentTime = 75;
    state.duration = 5400;
    EXPECT_EQ(MovieScreen::mode(state), Mode::local);
    EXPECT_EQ(MovieScreen::name(Mode::local), "local");
    EXPECT_EQ(MovieScreen::timelineRow(state).kind, MovieScreen::TimelineRow::Kind::scrubber);
    // With false as second argument the scrubber shows currentTime, 75 s or 1:15, and the third
    // argument plays no part.
    EXPECT_EQ(MovieScreen::scrubber(state, false, 0).leading, "1:15");
    EXPECT_TRUE(MovieScreen::live(state));
    EXPECT_EQ(MovieScreen::airPlayHelp(state), "Playing on this computer");
    const struct {
        bool playing;
        const char* symbol;
        const char* help;
    } cases[] = {{true, "pause.fill", "Pause (Space)"}, {false, "play.fill", "Play (Space)"}};
    for (const auto& c : cases) {
        state.isPlaying = c.playing;
        EXPECT_EQ(MovieScreen::playSymbol(state), c.symbol);
        EXPECT_EQ(MovieScreen::glyph(state), c.symbol);
        EXPECT_EQ(MovieScreen::playHelp(state), c.help);
        EXPECT_EQ(MovieScreen::stillAction(state), MovieScreen::StillAction::togglePlayPause);
    }
    state.isSeeking = true;
    EXPECT_TRUE(MovieScreen::playSpinner(state));
    state.isSeeking = false;
    state.playedToEnd = true;
    EXPECT_EQ(MovieScreen::mode(state), Mode::ended);
    // With no device the text drops its "on ..." part; compare "Play again on Den" for a TV.
    EXPECT_EQ(MovieScreen::playHelp(state), "Ended. Play again (Space)");

    // A TV routed later wins; before and around playing, the texts name this computer.
    state.playedToEnd = false;
    // playsHere stays set, so a named device that is on the TV outranks the choice of this
    // computer.
    state.deviceName = "Den";
    state.isOnAppleTV = true;
    EXPECT_EQ(MovieScreen::mode(state), Mode::remote);
    state.deviceName.reset();
    state.phase = Session::Preparation{"/m/F.mkv", std::nullopt, "Probing", std::nullopt};
    EXPECT_EQ(MovieScreen::playHelp(state), "Starts on this computer when ready");
    state.phase = Session::Idle{};
    EXPECT_EQ(MovieScreen::playHelp(state), "Resume on this computer (Space)");
    // Without the choice a ready movie only waits.
    state.phase = ready().phase;
    // isOnAppleTV is still true from above but no device is named, and that leaves the mode at
    // waiting.
    state.playsHere = false;
    EXPECT_EQ(MovieScreen::mode(state), Mode::waiting);
    EXPECT_EQ(MovieScreen::stillAction(state), MovieScreen::StillAction::none);
}

TEST(MovieScreenTexts, TitleOfTheLastMovieWhenOfferingToResume)
{
    MovieState state;
    state.title = "Current";
    EXPECT_EQ(MovieScreen::title(state), "Current");
    // The title comes from the file name here: dots turn into spaces, the year goes into
    // parentheses and what follows the year is dropped. It replaces "Current" while idle; once the
    // Preparation below starts, the state's own title is back although lastMovie is still set.
    state.lastMovie = Session::LastMovie{"/movies/The.Long.Goodbye.1973.1080p.mkv", 600, 6720};
    EXPECT_EQ(MovieScreen::title(state), "The Long Goodbye (1973)");
    state.phase = Session::Preparation{"/movies/Other.mkv", std::nullopt, "Probing", std::nullopt};
    EXPECT_EQ(MovieScreen::title(state), "Current");
}

TEST(MovieScreenTexts, EtaText)
{
    // Values are rounded before the unit is settled. 59.4 is still 59s, but 59.5 would round to 60
    // and becomes 1 min. 89 / 60 = 1.48 gives 1 min and 90 / 60 = 1.5 gives 2. In the same way
    // 3570 / 60 = 59.5 rounds up to 60 minutes and is written as 1 h 0 min.
    const std::pair<double, const char*> cases[] = {{0, "0s"}, {29.4, "29s"}, {45, "45s"}, {59.4, "59s"},
        {59.5, "1 min"}, {89, "1 min"}, {90, "2 min"}, {720, "12 min"}, {3569, "59 min"}, {3570, "1 h 0 min"},
        {3900, "1 h 5 min"}, {5400, "1 h 30 min"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(MovieScreen::etaText(seconds), text) << seconds;
}

TEST(Clock, ShortText)
{
    // Rounding to whole seconds comes before the split into hours and minutes, so that 59.5
    // carries over to 1:00 and 3599.5 to 1:00:00 and no text ends in :60. A value that rounds to
    // zero loses its sign: -0.4 is 0:00, not -0:00.
    const std::pair<double, const char*> cases[] = {{0, "0:00"}, {59.4, "0:59"}, {59.5, "1:00"}, {59.9, "1:00"},
        {60, "1:00"}, {65, "1:05"}, {599.4, "9:59"}, {599.5, "10:00"}, {3599, "59:59"}, {3599.5, "1:00:00"},
        {3600, "1:00:00"}, {3723, "1:02:03"}, {-0.4, "0:00"}, {-5, "-0:05"}, {-3723, "-1:02:03"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(Clock::shortText(seconds), text) << seconds;
    EXPECT_EQ(Clock::shortText(std::numeric_limits<double>::quiet_NaN()), "--:--");
    EXPECT_EQ(Clock::shortText(std::numeric_limits<double>::infinity()), "--:--");
    // This one is finite, so a check for NaN and infinity alone would let it through; it is far
    // beyond what an integer type can hold, and converting it would be undefined.
    EXPECT_EQ(Clock::shortText(1e300), "--:--");
}

TEST(MovieScreenLayout, CardBoxAndCard)
{
    // The height stays between 110 and 300: 4000 and 100 end at those limits, while 460 gives 254,
    // which lies between them.
    EXPECT_EQ(MovieScreen::cardBox(640, 460), (MovieScreen::Size{576, 254}));
    EXPECT_EQ(MovieScreen::cardBox(250, 460).width, 200);
    EXPECT_EQ(MovieScreen::cardBox(640, 4000).height, 300);
    EXPECT_EQ(MovieScreen::cardBox(640, 100).height, 110);

    // At the full width of 576 a 16:9 card would be 324 high, more than the 254 there is, so the
    // height decides: 254 * 1920 / 1080 = 451.56.
    const auto card = MovieScreen::cardSize({576, 254}, MovieScreen::Size{1920, 1080});
    EXPECT_NEAR(card.width, 451.56, 0.01);
    EXPECT_NEAR(card.height, 254, 1e-9);
    // No poster, or one without height: 16:9.
    EXPECT_EQ(MovieScreen::cardSize({576, 254}, std::nullopt), card);
    // A height of 0 would make the aspect ratio a division by zero. The fallback of 16:9 is the
    // ratio of 1920 x 1080, which is why the result equals the card above.
    EXPECT_EQ(MovieScreen::cardSize({576, 254}, MovieScreen::Size{100, 0}), card);
    // A tall poster is limited by the box height, a wide one by its width.
    EXPECT_NEAR(MovieScreen::cardSize({576, 254}, MovieScreen::Size{2, 3}).width, 254.0 * 2 / 3, 1e-9);
    // Here the width decides: 576 / 4 = 144, well below the box height.
    EXPECT_NEAR(MovieScreen::cardSize({576, 254}, MovieScreen::Size{4, 1}).height, 144, 1e-9);
}

TEST(MovieScreenRows, PreparingSavedAndRemote)
{
    MovieState state;
    // Without a progress value there is nothing to draw on a track, so the row is the stage text
    // alone.
    state.phase = Session::Preparation{"/m/F.mkv", std::nullopt, "Reading the movie", std::nullopt};
    auto row = MovieScreen::timelineRow(state);
    EXPECT_EQ(row.kind, MovieScreen::TimelineRow::Kind::stage);
    EXPECT_EQ(row.stage, "Reading the movie");

    // The percentage is cut and not rounded: 42.99 shows as 42%, where rounding would give 43%.
    // The 180 s go through the same wording as etaText.
    state.phase = Session::Preparation{"/m/F.mkv", 0.4299, "Converting audio", 180};
    row = MovieScreen::timelineRow(state);
    EXPECT_EQ(row.kind, MovieScreen::TimelineRow::Kind::track);
    EXPECT_EQ(row.leading, "42%");
    EXPECT_EQ(row.trailing, "3 min");
    EXPECT_TRUE(row.dim);
    EXPECT_EQ(row.stage, "Converting audio");
    for (const auto& [progress, eta, leading, trailing] :
        {std::tuple{0.0, 1.0, "0%", ""}, std::tuple{1.0, 1.2, "100%", "1s"}}) {
        state.phase = Session::Preparation{"/m/F.mkv", progress, "Converting", eta};
        row = MovieScreen::timelineRow(state);
        EXPECT_EQ(row.leading, leading);
        EXPECT_EQ(row.trailing, trailing);
    }

    MovieState resume;
    // With no saved timeline the track is drawn without a fraction. That is not the same as 0,
    // which stands for a known position at the start.
    row = MovieScreen::timelineRow(resume);
    EXPECT_EQ(row.kind, MovieScreen::TimelineRow::Kind::track);
    EXPECT_EQ(row.fraction, std::nullopt);
    EXPECT_EQ(row.leading, "--:--");
    EXPECT_EQ(row.trailing, "--:--");

    resume.savedTimeline = std::pair{600.0, 5400.0};
    row = MovieScreen::timelineRow(resume);
    // 600 of 5400 s is one ninth, and the 4800 s that remain read as 1:20:00.
    EXPECT_NEAR(*row.fraction, 1.0 / 9, 1e-12);
    EXPECT_FALSE(row.dim);
    EXPECT_EQ(row.leading, "10:00");
    EXPECT_EQ(row.trailing, "-1:20:00");
    // 700 / 600 would be more than 1 and the rest -100 s; both are limited. The minus is put
    // before the text on its own, so it also stands before 0:00.
    resume.savedTimeline = std::pair{700.0, 600.0};  // past the end: full track, nothing left
    row = MovieScreen::timelineRow(resume);
    EXPECT_EQ(*row.fraction, 1);
    EXPECT_EQ(row.trailing, "-0:00");
    resume.savedTimeline = std::pair{0.0, 0.0};  // 0/0 counts as nothing played
    EXPECT_EQ(*MovieScreen::timelineRow(resume).fraction, 0);

    MovieState remote = ready();
    remote.deviceName = "Den";
    remote.isOnAppleTV = true;
    EXPECT_EQ(MovieScreen::timelineRow(remote).kind, MovieScreen::TimelineRow::Kind::scrubber);
}

TEST(MovieScreenRows, ScrubberTextsAndEndsAt)
{
    MovieState state = ready();
    state.currentTime = 100;
    state.duration = 3700;
    // Not scrubbing, so the times come from currentTime: 3700 - 100 leaves 3600 s, which is also
    // what endsIn holds.
    auto s = MovieScreen::scrubber(state, false, 0);
    EXPECT_EQ(s.leading, "1:40");
    EXPECT_EQ(s.trailing, "-1:00:00");
    EXPECT_EQ(s.endsIn, 3600);
    EXPECT_FALSE(s.emphasized);

    // While scrubbing, 3640 takes the place of currentTime, and 3700 - 3640 leaves 60 s. Exactly
    // 60 already counts as the last minute.
    s = MovieScreen::scrubber(state, true, 3640);  // the last minute: no "Ends at"
    EXPECT_EQ(s.leading, "1:00:40");
    EXPECT_EQ(s.trailing, "-1:00");
    EXPECT_EQ(s.endsIn, std::nullopt);
    EXPECT_TRUE(s.emphasized);

    // 300 s past the duration of 3700: what is left stops at zero and does not turn negative.
    state.currentTime = 4000;
    EXPECT_EQ(MovieScreen::scrubber(state, false, 0).trailing, "-0:00");
}

TEST(MovieScreenCard, LiveOnlyWithoutScrubPreview)
{
    MovieState state = ready();
    state.showsLiveFrame = true;
    EXPECT_TRUE(MovieScreen::live(state));
    // 16 bytes are 2 x 2 pixels of four bytes. The live frame is still available, but the preview
    // takes its place on the card.
    state.scrubPreview = std::make_shared<Image>(2, 2, std::vector<std::uint8_t>(16));
    EXPECT_FALSE(MovieScreen::live(state));
}

}  // namespace
}  // namespace telvane
