// What the preparer tells the user it is doing, and whether a plan needs any work at all.
#pragma once

#include "prepare/HevcEncoder.h"
#include "prepare/Plan.h"

#include <string>
#include <string_view>

namespace telvane::PrepareStage {

inline constexpr std::string_view looking = "Looking at the file…";
inline constexpr std::string_view reencoding = "Re-encoding video for Apple TV (hardware)";
// The same with the software encoder (libx265): no hardware is named that does not work.
inline constexpr std::string_view reencodingSoftware = "Re-encoding video for Apple TV";
inline constexpr std::string_view repacking = "Repacking for Apple TV, no re-encode";
inline constexpr std::string_view repackingAudio = "Repacking, re-encoding audio only";
inline constexpr std::string_view finishing = "Finishing up…";
inline constexpr std::string_view appleNative = "Already Apple-native, playing as is";
inline constexpr std::string_view reusing = "Prepared earlier, reusing";

// The kind of work the plan asks for: re-encode (with `encoder`), repack, or repack with the
// audio re-encoded; followed by leftOut().
std::string note(const Plan& plan, const HevcEncoder& encoder);
// " · Film.nl.srt left out: it is a web page, not subtitles" for each sidecar the plan left out;
// empty when none was.
std::string leftOut(const Plan& plan);
// note() with the picture subtitles that are left out, as shown while ffmpeg runs.
std::string whileRunning(const Plan& plan, const HevcEncoder& encoder);
// The source plays as it is: an Apple container, video copied untagged, no sidecars, and audio
// copied or absent.
bool isAppleNative(const Plan& plan);

// How the movie reaches a receiver: streamed while it is being encoded when the video is
// re-encoded (a whole-file encode takes about as long as the movie), else once the whole file
// is written (a repack takes seconds to a minute) or as it is.
struct ReceiverPath {
    bool streams = false;
    std::string_view name;    // "stream", "file", "source" or "reuse"
    std::string_view reason;  // why, for a person
};
ReceiverPath receiverPath(const Plan& plan);
// The same when the preparer would reuse a prepared file (it is there and its fingerprint is
// fresh): the receiver gets that file.
ReceiverPath receiverPath(const Plan& plan, bool preparedIsFresh);

}  // namespace telvane::PrepareStage
