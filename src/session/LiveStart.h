// The real work behind Session::StreamFunction and Session::JoinFunction: the streamable plan,
// the stream's options and start, and the join into the prepared file with its fingerprint.
//
// Blocking: call them on a worker thread.
#pragma once

#include "airplay/playback/LiveStream.h"
#include "prepare/StreamablePlan.h"
#include "session/Session.h"

namespace telvane::LiveStart {

// The note the window shows while the movie plays from its stream.
inline constexpr std::string_view note = "Playing while it is being prepared";

// The options of a stream of `found` in `folder`, without subtitles: HEVC in fMP4 for an Apple TV
// when this machine has a hardware encoder fast enough, else H.264 in MPEG-TS. May run the
// hardware encoder's trial (kept once per machine).
airplay::LiveStream::Options options(const StreamablePlan& found, const ToolPaths& tools, bool appleTV,
    const std::filesystem::path& folder, std::stop_token stop);
Session::Streamed start(const Preparer::Environment& environment, const std::filesystem::path& movie,
    bool forceTranscode, bool start, double at, bool appleTV, std::stop_token stop);
// ffmpeg's complaint, or empty when the prepared file is in place.
// With a plan that carries subtitles, they are added as the whole-file path adds them.
std::string join(const std::shared_ptr<airplay::LiveStream>& stream, const std::filesystem::path& prepared,
    const std::string& fingerprint, const std::shared_ptr<const StreamablePlan>& plan, std::stop_token stop);

}  // namespace telvane::LiveStart
