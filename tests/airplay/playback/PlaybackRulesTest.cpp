// The poll and end rules as a table: answers in order, with their times, and the verdict on the
// last one; how answers are read; and the end of a /play the receiver did not take.
#include "airplay/playback/PlaybackRules.h"

#include <gtest/gtest.h>

using namespace telvane;
using namespace telvane::airplay;
using Kind = PlaybackVerdict::Kind;
using Reason = ExternalPlayback::End::Reason;
using State = ExternalPlayback::State;

namespace {

// A loaded movie: all three numbers are present, while readyToPlay stays unset. The rules must
// accept that as ready.
PlaybackInfo active(double duration, double position, double rate)
{
    PlaybackInfo info;
    info.status = 200;
    info.readable = true;
    info.duration = duration;
    info.position = position;
    info.rate = rate;
    return info;
}
// A property list that was read but says nothing about a movie. With no duration in it, the rules
// count it as idle.
PlaybackInfo readable()
{
    PlaybackInfo info;
    info.status = 200;
    info.readable = true;
    return info;
}
PlaybackInfo notReady()
{
    PlaybackInfo info = readable();
    info.readyToPlay = false;
    return info;
}
// The duration is present but zero, which is what sets loading apart from idle. Idle answers fail
// the start after five in a row; loading ones may go on until the start limit.
PlaybackInfo loading() { return active(0, 0, 0); }
// Readable stays unset here: an answer with no body is its own case, neither a report nor garbage.
PlaybackInfo empty()
{
    PlaybackInfo info;
    info.status = 200;
    info.empty = true;
    return info;
}
// With code 200 this is an unreadable answer, since neither readable nor empty is set; with other
// codes it is an error answer.
PlaybackInfo status(int code)
{
    PlaybackInfo info;
    info.status = code;
    return info;
}
// The outer answer is a good 200; the failure is only in the error it carries, which ends playback
// at the first such answer.
PlaybackInfo failedPlayback()
{
    PlaybackInfo info = readable();
    info.error = PlaybackInfo::Error{-6707, "NSOSStatusErrorDomain"};
    return info;
}

struct Step {
    double at;  // clock seconds; /play went out at 0
    PlaybackInfo answer;
};

// Runs the answers from a fresh start at `startPosition`; the verdict on the last, and how many
// verdicts came before it that were not `waiting` or `report`.
PlaybackVerdict run(const std::vector<Step>& steps, int& earlyEnds, double startPosition = 0)
{
    // The rules keep nothing between calls. Everything they remember is in the track, so each
    // verdict's track has to go into the next call; without that, runs of idle answers or errors
    // would never add up.
    PlaybackTrack track;
    track.position = startPosition;
    PlaybackVerdict verdict;
    earlyEnds = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        verdict = judgePlayback(track, steps[i].answer, steps[i].at, "Den");
        track = verdict.track;
        // The last step is left out, as its verdict is the one returned. An end before it means
        // that a threshold was reached too soon, which a check of the final verdict alone could
        // miss.
        if (i + 1 < steps.size() && verdict.kind == Kind::ended)
            ++earlyEnds;
    }
    return verdict;
}

// Spaces the answers one second apart: three from 5 come at 5, 6 and 7. The count therefore also
// sets how much time passes, which the start limit depends on.
std::vector<Step> repeated(const PlaybackInfo& answer, int count, double from = 1)
{
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back({from + i, answer});
    return steps;
}

// Joins the lists without shifting any times, so the second must be built to begin after the
// first. Four idle answers at 1 to 4, a loading one at 5 and four more from 6 make one steady run.
std::vector<Step> operator+(std::vector<Step> first, const std::vector<Step>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

TEST(PlaybackRules, EachRunOfAnswersEndsOrGoesOnAsReceiversMeanIt)
{
    // Reason and message are compared only for an ended verdict, so the report rows leave them as
    // empty braces. A failedStart of false means not checked, not that the verdict must say false.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Kind kind;
        Reason reason = Reason::stopped;  // when ended
        std::string message;              // when ended
        double position = -1;             // when ended or reported; -1: not checked
        bool failedStart = false;
    };
    // One loaded answer at second 1, from which the rules reckon the position onward by the clock.
    // At 10 with rate 1, a stop seen at second 2 is at 11 and a third error at second 4 is at 13;
    // with rate 0 the position stays put. At 56.5 of 60, silence at second 3 means 58.5, near
    // enough to count as finished, and the end is then given as 60.
    auto running = [](double duration, double position, double rate) {
        return std::vector<Step>{{1, active(duration, position, rate)}};
    };
    // Many rows come in pairs on either side of a threshold: four idle answers wait and five fail,
    // two server errors are forgiven and three are not, loading at second 30 waits and at 31 is
    // too late. A change to a limit in the rules should therefore break one row of a pair.
    // Durations of 60 and 60.5 are the same movie, while 90 is another sender's.
    std::vector<Case> cases{
        // Starting.
        {"a loaded movie plays", running(60, 0.5, 1), Kind::report, {}, {}, 0.5},
        {"readyToPlay absent with a duration is loaded", {{1, active(60, 0, 1)}}, Kind::report},
        {"four idle answers wait", repeated(notReady(), 4), Kind::waiting},
        {"five idle answers fail the start", repeated(notReady(), 5), Kind::ended, Reason::error,
            "Den did not start the movie.", 0, true},
        {"empty answers while starting are idle", repeated(empty(), 5), Kind::ended, Reason::error,
            "Den did not start the movie.", 0, true},
        {"no duration is idle", repeated(readable(), 5), Kind::ended, Reason::error, "Den did not start the movie."},
        {"loading breaks a run of idle answers", repeated(notReady(), 4) + repeated(loading(), 1, 5)
                + repeated(notReady(), 4, 6),
            Kind::waiting},
        {"loading is capped by the start limit", repeated(loading(), 30), Kind::waiting},
        {"loading past the start limit fails", repeated(loading(), 31), Kind::ended, Reason::error,
            "Den did not start the movie in time.", 0, true},
        {"two server errors then the movie", repeated(status(500), 2) + running(60, 1, 1), Kind::report},
        {"three server errors fail the start", repeated(status(500), 3), Kind::ended, Reason::error,
            "Den could not start the movie (error 500).", 0, true},
        {"unreadable answers fail the start", repeated(status(200), 3),
            Kind::ended, Reason::error, "Den could not start the movie (an unreadable answer).", 0, true},
        {"an error dict fails the start", {{1, failedPlayback()}}, Kind::ended, Reason::error,
            "Den could not play the movie (error -6707, NSOSStatusErrorDomain).", 0, true},
        {"lost while starting is a failed start", {{1, PlaybackInfo::lost("reset")}}, Kind::ended, Reason::error,
            "The connection to Den was lost (reset)."},

        // Running, then the end.
        {"an empty answer at the end is the end", running(10, 9.2, 1) + std::vector<Step>{{2, empty()}}, Kind::ended,
            Reason::finished, "", 10},
        {"no duration at the end is the end", running(10, 9.2, 1) + std::vector<Step>{{2, notReady()}}, Kind::ended,
            Reason::finished, "", 10},
        {"the end is judged where the movie is by now", running(60, 56.5, 1) + std::vector<Step>{{3, readable()}},
            Kind::ended, Reason::finished, "", 60},
        {"an empty answer mid-movie is a stop at the TV", running(60, 10, 1) + std::vector<Step>{{2, empty()}},
            Kind::ended, Reason::stoppedByReceiver, "The movie was stopped on Den.", 11},
        {"paused far from the end, then idle", running(60, 30, 0) + std::vector<Step>{{20, notReady()}}, Kind::ended,
            Reason::stoppedByReceiver, "The movie was stopped on Den.", 30},
        {"loading while running is ignored", running(60, 10, 1) + repeated(loading(), 10, 2), Kind::waiting},
        {"another duration is another sender", running(60, 10, 1) + std::vector<Step>{{2, active(90, 0, 1)}},
            Kind::ended, Reason::takenOver, "Another device is playing on Den.", 11},
        {"a duration that wobbles is the same movie", running(60, 10, 1) + std::vector<Step>{{2, active(60.5, 11, 1)}},
            Kind::report, {}, {}, 11},
        {"three server errors while running", running(60, 10, 1) + repeated(status(500), 3, 2), Kind::ended,
            Reason::error, "Den stopped answering (error 500).", 13},
        {"a good answer resets the count", running(60, 10, 1) + repeated(status(500), 2, 2)
                + std::vector<Step>{{4, active(60, 13, 1)}} + repeated(status(500), 2, 5),
            Kind::waiting},
        {"an error dict while running", running(60, 10, 0) + std::vector<Step>{{2, failedPlayback()}}, Kind::ended,
            Reason::error, "Den could not go on playing the movie (error -6707, NSOSStatusErrorDomain).", 10},
        {"lost while running", running(60, 10, 0) + std::vector<Step>{{2, PlaybackInfo::lost("EOF")}}, Kind::ended,
            Reason::connectionLost, "The connection to Den was lost (EOF).", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int early = 0;
        PlaybackVerdict verdict = run(c.steps, early);
        EXPECT_EQ(early, 0) << "ended before the last answer";
        // Kind is asserted first because the fields checked below mean different things for each
        // kind; the message shows why an unexpected end came.
        ASSERT_EQ(verdict.kind, c.kind) << verdict.end.message;
        if (c.kind == Kind::ended) {
            EXPECT_EQ(verdict.end.reason, c.reason);
            EXPECT_EQ(verdict.end.message, c.message);
            if (c.position >= 0) {
                // Positions are worked out in floating point from clock times, so they are
                // compared with a tiny tolerance.
                EXPECT_NEAR(verdict.end.position, c.position, 1e-9);
            }
            if (c.failedStart) {
                EXPECT_TRUE(verdict.failedStart);
            }
        } else if (c.kind == Kind::report && c.position >= 0) {
            // A report carries its position in the track; the end is filled in only when the
            // verdict is ended.
            EXPECT_NEAR(verdict.track.position, c.position, 1e-9);
        }
    }
}

TEST(PlaybackRules, ReportsSayPlayingOrPausedAndTheFirstIsTheStart)
{
    PlaybackTrack track;
    auto first = judgePlayback(track, active(60, 2, 1), 1, "Den");
    EXPECT_TRUE(first.started);
    EXPECT_EQ(first.state, State::playing);
    // Takes the track from the first verdict, so the movie already counts as running and this
    // report is no longer the start. Passing the fresh track again would make it a second start.
    auto second = judgePlayback(first.track, active(60, 3, 0), 2, "Den");
    EXPECT_FALSE(second.started);
    EXPECT_EQ(second.state, State::paused);
    EXPECT_DOUBLE_EQ(second.track.duration, 60);
    EXPECT_DOUBLE_EQ(second.track.reportedAt, 2);
    // Once the movie runs, the start limit no longer applies, however late the clock is. For a
    // track that never started it lies strictly above 30 seconds: 30 is still in time and 30.5 is
    // not.
    EXPECT_FALSE(startTimedOut(second.track, 1000));
    EXPECT_TRUE(startTimedOut(PlaybackTrack{}, 30.5));
    EXPECT_FALSE(startTimedOut(PlaybackTrack{}, 30));
}

TEST(PlaybackRules, AnswersAreReadAsReceiversWriteThem)
{
    // Wraps the given keys in a full property list, so each case shows only the part that matters.
    auto xml = [](const std::string& inner) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + inner
            + "</dict>\n</plist>\n";
    };
    // A body of nothing but white space counts as empty too, not as an unreadable answer.
    for (const char* body : {"", "\r\n", "  \n"}) {
        auto info = PlaybackInfo::read(200, body);
        EXPECT_TRUE(info.empty) << '"' << body << '"';
    }
    auto kodi = PlaybackInfo::read(200, xml("<key>duration</key><real>6.0</real><key>position</key><real>4.96</real>"
                                            "<key>rate</key><real>1</real><key>readyToPlay</key><true/>"));
    ASSERT_TRUE(kodi.readable);
    // The fields are optional, so comparing with a plain number also fails when the key was not
    // read.
    EXPECT_EQ(kodi.duration, 6.0);
    EXPECT_EQ(kodi.position, 4.96);
    EXPECT_EQ(kodi.rate, 1.0);
    EXPECT_EQ(kodi.readyToPlay, true);
    auto idle = PlaybackInfo::read(200, xml("<key>readyToPlay</key><false/>"));
    // A stated false is kept apart from a missing key, because a loaded movie may leave
    // readyToPlay out.
    EXPECT_EQ(idle.readyToPlay, false);
    EXPECT_FALSE(idle.duration);
    auto failed = PlaybackInfo::read(200, xml("<key>error</key><dict><key>code</key><integer>-6707</integer>"
                                              "<key>domain</key><string>NSOSStatusErrorDomain</string></dict>"));
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code, -6707);
    EXPECT_EQ(failed.error->domain, "NSOSStatusErrorDomain");
    // Neither readable nor empty, the same shape that status(200) builds above; it takes three
    // such answers to fail a start.
    auto garbage = PlaybackInfo::read(200, "not a property list");
    EXPECT_FALSE(garbage.readable);
    EXPECT_FALSE(garbage.empty);
    // The body is a valid report on purpose, so a duration could only be missing because the
    // status was looked at first.
    auto refused = PlaybackInfo::read(500, xml("<key>duration</key><real>6.0</real>"));
    EXPECT_EQ(refused.status, 500);
    EXPECT_FALSE(refused.duration) << "the body of an error answer is not a report";
}

// A report nested deeper than any receiver writes is a protocol error at once, named as such,
// whether the movie has started or runs; not three "unreadable" answers and "stopped answering".
TEST(PlaybackRules, AReportBeyondTheLimitsEndsTheSessionSayingWhy)
{
    // The nesting is well formed, with every array closed again, so the depth alone is what gets
    // it refused.
    std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100; ++i)
        deep += "<array>";
    for (int i = 0; i < 100; ++i)
        deep += "</array>";
    deep += "</plist>";
    auto info = PlaybackInfo::read(200, deep);
    ASSERT_TRUE(info.refused);
    EXPECT_FALSE(info.readable);
    // The same single answer must end both a start and a running movie, at once and with the same
    // reason.
    for (bool running : {false, true}) {
        PlaybackTrack track;
        track.running = running;
        track.duration = 600;
        track.position = 100;
        auto verdict = judgePlayback(track, info, 5, "Living Room");
        ASSERT_EQ(verdict.kind, PlaybackVerdict::Kind::ended) << running;
        EXPECT_EQ(verdict.end.reason, ExternalPlayback::End::Reason::error);
        // Looks for the beginning of the message only, which leaves the wording after "nested"
        // free to change.
        EXPECT_NE(verdict.end.message.find("Living Room sent a playback report that was refused (a property list nested"),
            std::string::npos) << verdict.end.message;
    }
}

TEST(PlaybackRules, ARefusedPlayEndsWithTheReceiversReason)
{
    using Remedy = ExternalPlayback::End::Remedy;
    // Verified tells whether a pairing was checked before /play went out. It decides what a 403
    // means: without it the person has to pair, with it the receiver has forgotten the pairing and
    // they must pair again.
    struct Case {
        std::optional<int> status;
        bool verified;
        std::string message;
        Remedy remedy = Remedy::none;
    };
    // Only 500 is worded as a movie that could not start; 400 and 503 are refusals that name the
    // code, and 453 is one without it. No status at all means that no answer came.
    for (const auto& c : std::vector<Case>{
             {403, false, "Den needs pairing.", Remedy::pair},
             {403, true, "Den no longer knows this computer. Pair again to play on it.", Remedy::pairAgain},
             {404, false, "Den does not take video URLs."},
             {453, true, "Den refused the movie."},
             {500, false, "Den could not start the movie (error 500)."},
             {400, false, "Den refused the movie (error 400)."},
             {503, true, "Den refused the movie (error 503)."},
             {std::nullopt, false, "Den did not answer the request to play the movie (timed out)."},
         }) {
        SCOPED_TRACE(c.message);
        // The transport error is passed every time, but may show up in the message only when there
        // is no status. The start position, 12, must come back unchanged in the end.
        auto end = refusedPlay(c.status, "timed out", "Den", c.verified, 12);
        EXPECT_EQ(end.reason, Reason::error) << "never a lost connection to re-attach to";
        EXPECT_EQ(end.message, c.message);
        EXPECT_EQ(end.remedy, c.remedy);
        EXPECT_EQ(end.position, 12);
    }
}
