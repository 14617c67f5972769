// The probe that readies a movie bound for a receiver without a local player: it must list the
// tracks exactly as mpv does, or a track chosen on the TV is another one once the movie comes back.
#include "platform/MpvTestSupport.h"

#include "session/PlayerProbe.h"

#include <fstream>

namespace telvane::test {
namespace {

// Each sample movie is read twice, by a loaded libmpv player and by PlayerProbe, and `describe`
// turns both track lists into text to compare. The lists are compared whole, so the order and
// number of tracks must agree as well as each field. The second test holds the probe to giving no
// result for another container, for damaged or absent files and for malformed answers.
class PlayerProbeTest : public MpvTest {};

// What mpv says of a track, as the probe must say it too.
std::string describe(const MpvTrack& track)
{
    // An absent value prints as "-", so no title ("title=-") differs from an empty one ("title=").
    // Flags add a word only when set.
    return std::to_string(static_cast<int>(track.kind)) + " #" + std::to_string(track.id) + " src=" +
        (track.sourceID ? std::to_string(*track.sourceID) : "-") + " lang=" + track.language.value_or("-") +
        " title=" + track.title.value_or("-") + " codec=" + track.codec + (track.isDefault ? " default" : "") +
        (track.forced ? " forced" : "") + (track.hearingImpaired ? " sdh" : "") + (track.selected ? " selected" : "") +
        (track.albumArt ? " albumart" : "");
}

std::vector<std::string> describe(const std::vector<MpvTrack>& tracks)
{
    // One line per track lets a failed comparison show which track differs.
    std::vector<std::string> lines;
    for (const auto& track : tracks)
        lines.push_back(describe(track));
    return lines;
}

TEST_F(PlayerProbeTest, ListsTheTracksOfAnMp4AsMpvDoes)
{
    struct Case {
        const char* what;
        MovieSpec spec;
    };
    std::vector<Case> cases;
    {
        auto spec = eightSeconds("mp4");
        MovieSpec::Audio german{"aac", "stereo", "deu"};
        german.isDefault = true;  // the second audio track is the one mpv plays
        spec.audio = {{"aac", "stereo", "eng"}, german};
        MovieSpec::Subtitle english{"mov_text", "eng"};
        english.hearingImpaired = true;
        english.isDefault = true;
        MovieSpec::Subtitle french{"mov_text", "fra"};
        french.isForced = true;
        spec.subtitles = {english, french, {"mov_text", "nld"}};
        cases.push_back({"languages, default and forced flags", spec});
    }
    {
        auto spec = eightSeconds("mp4");
        // Has a title but no language, so both sides must agree on how a missing language reads.
        MovieSpec::Audio commentary{"aac", "stereo", std::nullopt, "Commentary"};
        spec.audio = {{"ac3", "5.1", "eng"}, commentary};
        spec.coverPicture = true;
        // The timecode takes a stream index in the file while mpv lists no track for it, so
        // numbering that merely counts streams would show up here.
        spec.dataStream = true;
        cases.push_back({"a cover picture, a timecode track and a title", spec});
    }
    {
        auto spec = eightSeconds("mov");
        spec.audio = {{"aac", "mono", "jpn"}};
        cases.push_back({"QuickTime", spec});
    }
    for (const auto& [what, spec] : cases) {
        SCOPED_TRACE(what);
        auto file = MediaFixtures::movie(spec);
        ASSERT_FALSE(file.empty());
        auto player = makePlayer();
        auto item = std::dynamic_pointer_cast<MpvItem>(load(*player, file));
        // mpv knows the tracks and the duration only once the file is loaded, so the comparison
        // must wait for ready.
        ASSERT_EQ(item->status(), PlayerItem::Status::readyToPlay);

        auto probed = PlayerProbe::probe(file, {});
        ASSERT_TRUE(probed);
        EXPECT_EQ(describe(probed->tracks), describe(item->tracks()));
        EXPECT_NEAR(probed->duration, item->duration(), 0.05);
    }
}

TEST_F(PlayerProbeTest, LeavesOtherContainersAndDamagedFilesToMpv)
{
    // A sound movie, so the missing result comes from its container and not from damage.
    auto mkv = eightSeconds("mkv");
    mkv.subtitles = {{"subrip", "eng"}};
    EXPECT_FALSE(PlayerProbe::probe(MediaFixtures::movie(mkv), {}));
    TempDir folder;
    // The name ends in .mp4, so the extension alone must not satisfy the probe.
    auto junk = folder.path() / "Film.mp4";
    std::ofstream(junk) << "not a movie";
    EXPECT_FALSE(PlayerProbe::probe(junk, {}));
    EXPECT_FALSE(PlayerProbe::probe(folder.path() / "gone.mp4", {}));
    // `read` takes the answer's text without running a tool. Among these, "[]" is no object, 3 is
    // no list of streams, and the last is well formed but names Matroska.
    for (const char* answer : {"", "[]", "{\"streams\": 3}", "{\"streams\": [], \"format\": {\"format_name\": \"matroska,webm\"}}"})
        EXPECT_FALSE(PlayerProbe::read(answer)) << answer;
}

}  // namespace
}  // namespace telvane::test
