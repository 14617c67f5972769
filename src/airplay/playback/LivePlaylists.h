// The texts of a live stream that are made in memory: the master and media playlists, the
// subtitle playlists and their WebVTT segments, all on the stream's segment grid.
#pragma once

#include "airplay/playback/LiveStream.h"

#include <string>
#include <string_view>
#include <vector>

namespace telvane::airplay::LivePlaylists {

std::string master(const LiveStream::Options& options);
// Every segment of the grid, VOD, with the end tag; `EXT-X-MAP` for fMP4.
std::string media(const LiveStream::Options& options);
// The playlist of subtitle track `track`: the same grid, "<track>/<k>.vtt" relative to it.
std::string subtitles(const LiveStream::Options& options, int track);

struct Cue {
    double start = 0;      // seconds of movie time
    double end = 0;
    std::string settings;  // what follows the end time on the timing line
    std::string payload;   // the cue's text lines
};
// The cues of a WebVTT file; blocks that are not cues (NOTE, STYLE, REGION) are left out.
std::vector<Cue> parseWebVtt(std::string_view text);
// Segment k of a subtitle track: every cue that overlaps it, with the map from cue time to the
// media timestamps (`offset`: the media time of movie time 0, in seconds).
std::string subtitleSegment(const std::vector<Cue>& cues, const LiveGrid& grid, int k, double offset);

// "seg12.ts" -> 12 (the extension checked against `container`); -1 for anything else.
int segmentNumber(std::string_view name, LiveStream::Container container);
std::string segmentName(int k, LiveStream::Container container);

}  // namespace telvane::airplay::LivePlaylists
