// The live stream's grid and the exact text of its playlists and subtitle segments.
#include "airplay/playback/LivePlaylists.h"

#include <gtest/gtest.h>

using namespace telvane::airplay;

namespace {

// Checks the path from a duration and frame rate to a segment grid, and from that grid to playlist
// text, WebVTT segments and segment names. The grid built by LiveGrid::make feeds the rest: its
// lengths become the EXTINF lines, and its boundaries decide which cues a subtitle segment holds.
// Expected texts are compared whole, so a changed attribute order or number format fails a test.
LiveStream::Options optionsFor(LiveGrid grid, LiveStream::Container container = LiveStream::Container::mpegts)
{
    LiveStream::Options options;
    options.grid = std::move(grid);
    options.container = container;
    options.codecs = "avc1.640028,mp4a.40.2";
    options.bandwidth = 14192000;
    options.resolution = std::pair{1920, 1080};
    options.frameRate = 25;
    return options;
}

}  // namespace

TEST(LiveGrid, SegmentsOnTheGrid)
{
    struct Case {
        const char* what;
        double duration;
        std::optional<double> fps;
        std::vector<double> lengths;
    };
    // At 23.976 fps, 48 frames last 2.002 s and 96 last 4.004 s, so a 5 s film leaves 0.996 s for
    // its third segment.
    const Case cases[] = {
        {"exact multiple", 6, 25, {2, 2, 2}},
        {"short last segment", 5.5, std::nullopt, {2, 2, 1.5}},
        {"a hair past a multiple stays one segment", 4.0000000001, std::nullopt, {2, 2}},
        // Key frames on the first frame at or after k·2 s: 48/23.976, 96/23.976, then the rest.
        {"23.976 fps", 5, 24000.0 / 1001, {48 * 1001 / 24000.0, 48 * 1001 / 24000.0, 5 - 96 * 1001 / 24000.0}},
        {"no duration", 0, 25, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LiveGrid grid = LiveGrid::make(c.duration, 2, c.fps);
        // A wrong count ends the test here, before the loop below could index past the end of the
        // grid's lengths.
        ASSERT_EQ(grid.lengths.size(), c.lengths.size());
        double total = 0;
        for (std::size_t k = 0; k < c.lengths.size(); ++k) {
            EXPECT_NEAR(grid.lengths[k], c.lengths[k], 1e-9) << k;
            total += grid.lengths[k];
        }
        // The tolerance of 1e-9 is wider than the 1e-10 s excess in the "hair past" case, so
        // lengths adding up to 4 still match.
        EXPECT_NEAR(total, c.lengths.empty() ? 0 : c.duration, 1e-9);
    }
    // The boundaries lie at 2.002 s and 4.004 s. Times outside the film are clamped: 99 gives the
    // last index, 2, and -1 gives 0.
    LiveGrid film = LiveGrid::make(5, 2, 24000.0 / 1001);
    EXPECT_EQ(film.segmentAt(0), 0);
    EXPECT_EQ(film.segmentAt(2.0), 0);  // before the first frame at or after 2 s
    EXPECT_EQ(film.segmentAt(2.01), 1);
    EXPECT_EQ(film.segmentAt(99), 2);
    EXPECT_EQ(film.segmentAt(-1), 0);
}

TEST(LivePlaylists, MasterAndMedia)
{
    auto options = optionsFor(LiveGrid::make(5.5, 2, std::nullopt));
    // The double quotes in this name must come out as apostrophes, since a quoted playlist
    // attribute cannot contain them. The three flags drive DEFAULT, FORCED and the CHARACTERISTICS
    // attribute, in that order.
    LiveStream::SubtitleTrack english{"English \"SDH\"", "en", true, false, true, {}};
    LiveStream::SubtitleTrack dutch{"Nederlands", "nl", false, true, false, {}};
    options.subtitles = {english, dutch};
    EXPECT_EQ(LivePlaylists::master(options),
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English 'SDH'\",LANGUAGE=\"en\",DEFAULT=YES,AUTOSELECT=YES,"
        "FORCED=NO,CHARACTERISTICS=\"public.accessibility.transcribes-spoken-dialog,"
        "public.accessibility.describes-music-and-sound\",URI=\"subs/0.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Nederlands\",LANGUAGE=\"nl\",DEFAULT=NO,AUTOSELECT=YES,"
        "FORCED=YES,URI=\"subs/1.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=14192000,CODECS=\"avc1.640028,mp4a.40.2\",RESOLUTION=1920x1080,FRAME-RATE=25.000,"
        "SUBTITLES=\"subs\",CLOSED-CAPTIONS=NONE\nvideo.m3u8\n");
    // The target duration must be no less than any segment length rounded to the nearest second;
    // here 2, 2 and 1.5 all give 2.
    EXPECT_EQ(LivePlaylists::media(options),
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
        "#EXT-X-INDEPENDENT-SEGMENTS\n"
        "#EXTINF:2.000000,\nseg0.ts\n#EXTINF:2.000000,\nseg1.ts\n#EXTINF:1.500000,\nseg2.ts\n#EXT-X-ENDLIST\n");
    // The track's index in options.subtitles, here 1 for the Dutch one, is the folder in each
    // segment URI and matches subs/1.m3u8 in the master playlist.
    EXPECT_EQ(LivePlaylists::subtitles(options, 1),
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
        "#EXTINF:2.000000,\n1/0.vtt\n#EXTINF:2.000000,\n1/1.vtt\n#EXTINF:1.500000,\n1/2.vtt\n#EXT-X-ENDLIST\n");

    // fMP4 names its init segment; without subtitles there is no group; a film's 2.002 s
    // segments still round to a target of 2.
    auto fragmented = optionsFor(LiveGrid::make(4, 2, 24000.0 / 1001), LiveStream::Container::fmp4);
    // Without a resolution the master playlist leaves the RESOLUTION attribute out altogether.
    fragmented.resolution.reset();
    fragmented.frameRate = 24000.0 / 1001;
    EXPECT_EQ(LivePlaylists::master(fragmented),
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=14192000,CODECS=\"avc1.640028,mp4a.40.2\",FRAME-RATE=23.976,CLOSED-CAPTIONS=NONE\n"
        "video.m3u8\n");
    EXPECT_EQ(LivePlaylists::media(fragmented),
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
        "#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-MAP:URI=\"init.mp4\"\n"
        "#EXTINF:2.002000,\nseg0.m4s\n#EXTINF:1.998000,\nseg1.m4s\n#EXT-X-ENDLIST\n");
}

TEST(LivePlaylists, SubtitleSegmentsHoldEveryOverlappingCue)
{
    // The input mixes a byte order mark, a NOTE block, a cue identifier and times without hours.
    // Three of its four cues survive, because the one ending before it starts is discarded.
    auto cues = LivePlaylists::parseWebVtt(
        "\xEF\xBB\xBFWEBVTT\n\nNOTE a remark\n\n"
        "1\n00:00:00.500 --> 00:00:01.000 align:start\nfirst\n\n"
        "00:01.500 --> 00:02.500\ncrosses\ntwo lines\n\n"
        "00:00:03.000 --> 00:00:02.000\nbackwards, dropped\n\n"
        "00:00:04.000 --> 00:00:05.000\nthird\n");
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].settings, "align:start");
    EXPECT_EQ(cues[1].payload, "crosses\ntwo lines\n");
    LiveGrid grid = LiveGrid::make(5.5, 2, std::nullopt);
    // The last argument is an offset in seconds, written in 90 kHz MPEG ticks: 2.4 × 90000 =
    // 216000. Cue times stay on the stream's own timeline and are not shifted by it.
    EXPECT_EQ(LivePlaylists::subtitleSegment(cues, grid, 0, 2.4),
        "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:216000,LOCAL:00:00:00.000\n\n"
        "00:00:00.500 --> 00:00:01.000 align:start\nfirst\n\n"
        "00:00:01.500 --> 00:00:02.500\ncrosses\ntwo lines\n\n");
    // Segment 1 covers 2 to 4 s, so the cue from 1.5 to 2.5 s appears again, whole and with its
    // original times. The cue starting exactly at 4 s belongs to the next segment.
    EXPECT_EQ(LivePlaylists::subtitleSegment(cues, grid, 1, 1),
        "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:90000,LOCAL:00:00:00.000\n\n"
        "00:00:01.500 --> 00:00:02.500\ncrosses\ntwo lines\n\n");
    // A cue that ends where a segment starts is not in it.
    EXPECT_EQ(LivePlaylists::subtitleSegment(cues, grid, 2, 1),
        "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:90000,LOCAL:00:00:00.000\n\n00:00:04.000 --> 00:00:05.000\nthird\n\n");
}

TEST(LivePlaylists, SegmentNames)
{
    using C = LiveStream::Container;
    EXPECT_EQ(LivePlaylists::segmentNumber("seg12.ts", C::mpegts), 12);
    EXPECT_EQ(LivePlaylists::segmentNumber("seg0.m4s", C::fmp4), 0);
    // Each name breaks one rule: the container's extension, at least one digit, no leading zero,
    // no sign, nothing after the number, no path in front, and a number that fits an int. All give
    // -1, which cannot be mistaken for segment 0.
    for (const char* name : {"seg12.m4s", "seg.ts", "seg012.ts", "seg-1.ts", "seg1x.ts", "../seg1.ts", "seg99999999999.ts"})
        EXPECT_EQ(LivePlaylists::segmentNumber(name, C::mpegts), -1) << name;
}
