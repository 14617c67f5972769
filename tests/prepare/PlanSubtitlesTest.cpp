// The subtitle tracks of the plan: sidecar and embedded entries, titles, the default track and
// the display names.
#include "prepare/Plan.h"
#include "prepare/PrepareStage.h"

#include "PlanFixtures.h"

#include <gtest/gtest.h>

namespace telvane {
namespace {

using namespace test;
using Subtitle = Plan::Subtitle;

// English is the only preferred language, so in tests that use this locale an embedded track in
// another language does not become the default.
const UserLocale english{{"eng"}, "en_US"};

MediaInfo::Stream video() { return videoStream(0, "h264", "yuv420p"); }

// Puts a video stream with index 0 before the given subtitle streams. Their indexes are not
// renumbered, so tests number them from 1 upwards. Embedded streams come first in the parameters,
// although the plan lists sidecars first.
Plan planFor(std::vector<MediaInfo::Stream> subtitles, std::vector<Sidecar> sidecars = {}, const UserLocale& locale = english)
{
    std::vector<MediaInfo::Stream> streams{video()};
    streams.insert(streams.end(), subtitles.begin(), subtitles.end());
    return Plan::make(movieWith(streams), sidecars, false, locale);
}

// Reads the titles stored in the plan, with "(none)" where a track has none. Plan::subtitleTitles
// differs in that it makes up a name for such tracks.
std::vector<std::string> titlesOf(const Plan& plan)
{
    std::vector<std::string> titles;
    for (const auto& entry : plan.subtitles)
        titles.push_back(entry.title.value_or("(none)"));
    return titles;
}

using Titles = std::vector<std::string>;

TEST(PlanSidecars, Titles)
{
    struct Case {
        const char* name;
        std::vector<Sidecar> sidecars;
        Titles titles;
    };
    // The file name is added as soon as there are two sidecars, even if their languages already
    // differ, as with Dutch and the one without language. It is the name without folder and last
    // extension: "/m/Subs/2_English.srt" gives "2_English". A missing language, or one ICU cannot
    // name, becomes "Subtitles", and "(SDH)" goes before "(forced)".
    const Case cases[] = {
        {"one without language", {sidecar("/m/Film.srt", std::nullopt)}, {"Subtitles"}},
        {"one in English", {sidecar("/m/Film.en.srt", "eng")}, {"English"}},
        {"one English SDH", {sidecar("/m/Film.en.sdh.srt", "eng", true)}, {"English (SDH)"}},
        {"one SDH without language", {sidecar("/m/Film.sdh.srt", std::nullopt, true)}, {"Subtitles (SDH)"}},
        {"one forced", {sidecar("/m/Film.forced.srt", "eng", false, true)}, {"English (forced)"}},
        {"one SDH and forced", {sidecar("/m/Film.srt", std::nullopt, true, true)}, {"Subtitles (SDH) (forced)"}},
        {"a code ICU cannot name", {sidecar("/m/Film.qaa.srt", "qaa")}, {"Subtitles"}},
        {"two in English told apart by file name",
            {sidecar("/m/Film.en.srt", "eng"), sidecar("/m/Subs/2_English.srt", "eng")},
            {"English · Film.en", "English · 2_English"}},
        {"two, one without language",
            {sidecar("/m/Film.nl.srt", "nld"), sidecar("/m/Film.extra.srt", std::nullopt, true)},
            {"Dutch · Film.nl", "Subtitles (SDH) · Film.extra"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titlesOf(planFor({}, c.sidecars)), c.titles) << c.name;
}

TEST(PlanSidecars, EntriesComeFirstAndCountInputsFromOne)
{
    Plan plan = planFor({subtitleStream(3, "subrip", "fra")},
        {sidecar("/m/Film.en.srt", "eng", true), sidecar("/m/Film.de.srt", "deu", false, true, "CP1252")});
    ASSERT_EQ(plan.subtitles.size(), 3u);
    // Input 0 is the movie itself, so sidecar number n is plan.sidecars[n - 1]. An embedded entry
    // holds the stream index within the movie instead, here 3.
    EXPECT_EQ(plan.subtitles[0].source, Subtitle::Source(Subtitle::FromSidecar{1}));
    EXPECT_EQ(plan.subtitles[0].language, "eng");
    EXPECT_TRUE(plan.subtitles[0].isSDH);
    EXPECT_EQ(plan.subtitles[1].source, Subtitle::Source(Subtitle::FromSidecar{2}));
    EXPECT_TRUE(plan.subtitles[1].isForced);
    EXPECT_EQ(plan.subtitles[2].source, Subtitle::Source(Subtitle::Embedded{3}));
    EXPECT_EQ(plan.sidecars.size(), 2u);
    EXPECT_EQ(plan.sidecars[1].encoding, "CP1252");
}

TEST(PlanSidecars, FilesWithoutSubtitlesAreLeftOutAndNamedInTheNote)
{
    Sidecar empty = sidecar("/m/Film.empty.srt", std::nullopt);
    empty.unusable = "it is empty";
    Sidecar page = sidecar("/m/Film.nl.srt", "nld");
    page.unusable = "it is a web page, not subtitles";
    // The usable file stands between two unusable ones, so both the numbering and the order of the
    // note are put to the test.
    Plan plan = planFor({}, {empty, sidecar("/m/Film.en.srt", "eng"), page});
    ASSERT_EQ(plan.sidecars.size(), 1u);
    EXPECT_EQ(plan.sidecars[0].url, "/m/Film.en.srt");
    ASSERT_EQ(plan.subtitles.size(), 1u);
    // Inputs are counted after the unusable files are dropped. Film.en.srt was given second but is
    // input 1; counting before that would map an input ffmpeg never gets.
    EXPECT_EQ(plan.subtitles[0].source, Subtitle::Source(Subtitle::FromSidecar{1}));
    EXPECT_TRUE(plan.subtitles[0].isDefault);
    // The files left out are named in the order they were given, each with its own reason.
    EXPECT_EQ(PrepareStage::note(plan, HevcEncoder{}),
        "Repacking for Apple TV, no re-encode · Film.empty.srt left out: it is empty"
        " · Film.nl.srt left out: it is a web page, not subtitles");

    // Only unusable sidecars beside an Apple-native movie: it plays as it is.
    MediaInfo native =
        movieWith({videoStream(0, "h264", "yuv420p"), audioStream(1, "aac", 2, "eng")}, "mov,mp4,m4a,3gp,3g2,mj2");
    Plan alone = Plan::make(native, {empty}, false, english);
    EXPECT_TRUE(PrepareStage::isAppleNative(alone));
    // The text begins with its separator, so it can be appended to another message as it is.
    EXPECT_EQ(PrepareStage::leftOut(alone), " · Film.empty.srt left out: it is empty");
}

TEST(PlanEmbedded, TextTracksAreCarriedAndPicturesCounted)
{
    Plan plan = planFor({subtitleStream(2, "hdmv_pgs_subtitle", "eng"), subtitleStream(3, "subrip", "eng", "Full", false),
        subtitleStream(4, "dvd_subtitle", "fra"), subtitleStream(5, "ass", "fra", std::nullopt, true),
        subtitleStream(6, "webvtt", std::nullopt), subtitleStream(7, "mov_text", "deu"), subtitleStream(8, "ssa", "spa"),
        subtitleStream(9, "text", "ita"), subtitleStream(10, "SubRip", "nld")});
    // Matching is case-sensitive, and a codec name not known as text counts as a picture, which is
    // why "SubRip" is skipped. Of the nine streams, six are carried and three counted.
    EXPECT_EQ(plan.skippedBitmapSubtitles, 3);  // PGS, DVD, and a codec name in the wrong case
    ASSERT_EQ(plan.subtitles.size(), 6u);
    const Subtitle& full = plan.subtitles[0];
    // Stream 2 is a picture track and leaves no gap, so the first entry is stream 3.
    EXPECT_EQ(full.source, Subtitle::Source(Subtitle::Embedded{3}));
    EXPECT_EQ(full.language, "eng");
    EXPECT_EQ(full.title, "Full");
    EXPECT_FALSE(full.isForced);
    EXPECT_TRUE(plan.subtitles[1].isForced);
    // A missing title stays missing in the plan even though the language is known; the display
    // name is only worked out in subtitleTitles.
    EXPECT_EQ(plan.subtitles[1].title, std::nullopt);
}

TEST(PlanEmbedded, SDHFromTheTitle)
{
    // Letter case does not matter. "cc" must stand alone: brackets and spaces end the word, but a
    // digit does not, so "cc2" fails just as "Accent" does.
    const std::pair<const char*, bool> cases[] = {
        {"English CC", true},
        {"cc", true},
        {"English (CC)", true},
        {"SDH", true},
        {"English sdh", true},
        {"Hard of Hearing", true},
        {"HEARING IMPAIRED", true},
        {"Accent", false},   // cc only as a whole word
        {"Occitan", false},
        {"cc2", false},
        {"Full", false},
    };
    for (const auto& [title, sdh] : cases)
        EXPECT_EQ(planFor({subtitleStream(1, "subrip", "eng", title)}).subtitles[0].isSDH, sdh) << title;
    // Without a title there is nothing to tell SDH from, and the track counts as ordinary.
    EXPECT_FALSE(planFor({subtitleStream(1, "subrip", "eng")}).subtitles[0].isSDH);
}

// Returns one flag for each track in plan order. Comparing the whole list also catches a second
// default, which looking at a single track would miss.
std::vector<bool> defaults(const Plan& plan)
{
    std::vector<bool> flags;
    for (const auto& entry : plan.subtitles)
        flags.push_back(entry.isDefault);
    return flags;
}

TEST(PlanDefault, AtMostOneDefaultTrack)
{
    // The position in the list is the rank, so Dutch goes before English here.
    const UserLocale dutchFirst{{"nld", "eng"}, "nl_NL"};
    struct Case {
        const char* name;
        std::vector<Sidecar> sidecars;
        std::vector<MediaInfo::Stream> embedded;
        UserLocale locale;
        // Expected flags, sidecars first and then embedded tracks, as in the plan.
        std::vector<bool> defaults;
    };
    // Sidecars that are not forced are considered first, in any language or none. Preferred
    // languages rank higher; on equal rank a track that is not SDH wins, then the earlier one.
    // Embedded tracks get their turn only if no sidecar qualifies, and then need a preferred
    // language and no forced flag. In the case with only a forced sidecar, the French track is not
    // preferred either, so the third track is chosen.
    const Case cases[] = {
        {"a sidecar wins even in a language not preferred", {sidecar("/m/F.ja.srt", "jpn")},
            {subtitleStream(1, "subrip", "eng")}, english, {true, false}},
        {"the preferred sidecar wins", {sidecar("/m/F.en.srt", "eng"), sidecar("/m/F.nl.srt", "nld")}, {}, dutchFirst,
            {false, true}},
        {"not SDH wins on equal rank", {sidecar("/m/F.en.sdh.srt", "eng", true), sidecar("/m/F.en.srt", "eng")}, {}, english,
            {false, true}},
        {"the earlier wins on equal rank and SDH", {sidecar("/m/A.srt", "eng"), sidecar("/m/B.srt", "eng")}, {}, english,
            {true, false}},
        {"sidecars without language rank last", {sidecar("/m/A.srt", std::nullopt), sidecar("/m/B.srt", "eng")}, {}, english,
            {false, true}},
        {"only forced sidecars: the embedded preferred track", {sidecar("/m/F.forced.srt", "eng", false, true)},
            {subtitleStream(1, "subrip", "fra"), subtitleStream(2, "subrip", "eng")}, english, {false, false, true}},
        {"embedded only in a preferred language", {}, {subtitleStream(1, "subrip", "fra")}, english, {false}},
        {"embedded without language never", {}, {subtitleStream(1, "subrip", std::nullopt)}, english, {false}},
        {"embedded forced never", {}, {subtitleStream(1, "subrip", "eng", std::nullopt, true)}, english, {false}},
        {"embedded: the better-ranked language", {},
            {subtitleStream(1, "subrip", "eng"), subtitleStream(2, "subrip", "nld")}, dutchFirst, {false, true}},
        {"embedded: not SDH first", {},
            {subtitleStream(1, "subrip", "eng", "English SDH"), subtitleStream(2, "subrip", "eng", "English")}, english,
            {false, true}},
        {"no preferred languages: no embedded default", {}, {subtitleStream(1, "subrip", "eng")}, UserLocale{{}, "en_US"},
            {false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(defaults(planFor(c.embedded, c.sidecars, c.locale)), c.defaults) << c.name;
}

TEST(PlanSubtitleTitles, NamesNumberedWhereTheyRepeat)
{
    struct Case {
        const char* name;
        std::vector<Sidecar> sidecars;
        std::vector<MediaInfo::Stream> embedded;
        Titles titles;
    };
    // A name comes from the title, then the language, then "Subtitles". A forced track gets
    // "(forced)" unless its name already has that word in any letter case. Numbering comes last
    // and compares finished names: the untitled forced track becomes "English (forced)", so the
    // next track, with exactly that title, becomes "English (forced) 2". The first of equal names
    // stays without a number.
    const Case cases[] = {
        {"two English tracks without titles", {}, {subtitleStream(1, "subrip", "eng"), subtitleStream(2, "subrip", "eng")},
            {"English", "English 2"}},
        {"three without anything", {},
            {subtitleStream(1, "subrip", std::nullopt), subtitleStream(2, "ass", std::nullopt), subtitleStream(3, "ass", "qaa")},
            {"Subtitles", "Subtitles 2", "Subtitles 3"}},
        {"the title goes before the language", {}, {subtitleStream(1, "subrip", "eng", "Commentary")}, {"Commentary"}},
        {"forced gets the word once", {sidecar("/m/F.forced.srt", "eng", false, true)},
            {subtitleStream(1, "subrip", "fra", std::nullopt, true), subtitleStream(2, "subrip", "deu", "Forced Only", true),
                subtitleStream(3, "subrip", "deu", "FORCED", true)},
            {"English (forced)", "French (forced)", "Forced Only", "FORCED"}},
        {"numbering counts the final name", {},
            {subtitleStream(1, "subrip", "eng", std::nullopt, true), subtitleStream(2, "subrip", "eng", "English (forced)")},
            {"English (forced)", "English (forced) 2"}},
    };
    // The locale is used twice: planFor fixes the sidecar titles with its default, and
    // subtitleTitles names the embedded tracks.
    for (const Case& c : cases)
        EXPECT_EQ(planFor(c.embedded, c.sidecars).subtitleTitles(english), c.titles) << c.name;
}

TEST(PlanSubtitleTitles, LanguageNamesInTheUserLocale)
{
    Plan plan = planFor({subtitleStream(1, "subrip", "nld"), subtitleStream(2, "subrip", "eng")}, {sidecar("/m/F.de.srt", "deu")});
    EXPECT_EQ(plan.subtitleTitles(english), (Titles{"German", "Dutch", "English"}));
    // Only the embedded tracks follow the new locale. "German" was stored as the sidecar's title
    // when the plan was made in English, and stored titles are not translated.
    EXPECT_EQ(plan.subtitleTitles(UserLocale{{"nld"}, "nl_NL"}), (Titles{"German", "Nederlands", "Engels"}));

    // Sidecar titles are fixed when the plan is made, in the locale of that moment.
    Plan dutch = planFor({}, {sidecar("/m/F.de.srt", "deu")}, UserLocale{{"nld"}, "nl_NL"});
    EXPECT_EQ(titlesOf(dutch), (Titles{"Duits"}));
}

// The stage names hardware only for an encoder that is hardware.
TEST(PrepareStageText, AReEncodeNamesHardwareOnlyWhenAHardwareEncoderIsUsed)
{
    Plan plan;
    // Only the video mode is set. With no sidecars in the plan, the note has nothing to add about
    // files left out, and the texts can be compared whole.
    plan.video.mode = Plan::Video::Encode{false, "5M"};
    // x265 encodes in software and is the one case without the suffix.
    const struct {
        HevcEncoder::Kind kind;
        const char* note;
    } cases[] = {
        {HevcEncoder::Kind::x265, "Re-encoding video for Apple TV"},
        {HevcEncoder::Kind::vaapi, "Re-encoding video for Apple TV (hardware)"},
        {HevcEncoder::Kind::nvenc, "Re-encoding video for Apple TV (hardware)"},
        {HevcEncoder::Kind::qsv, "Re-encoding video for Apple TV (hardware)"},
    };
    for (const auto& c : cases) {
        // Only the kind is filled in. The note must not depend on a device, which is missing here
        // even for VAAPI.
        HevcEncoder encoder;
        encoder.kind = c.kind;
        EXPECT_EQ(PrepareStage::note(plan, encoder), c.note) << encoder.name();
    }
}

}  // namespace
}  // namespace telvane
