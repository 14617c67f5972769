// Stage texts of a preparation.
#include "prepare/PrepareStage.h"

namespace telvane::PrepareStage {

// A video re-encode decides the text even if the audio is re-encoded too; `encoder` matters only
// in that case.
std::string note(const Plan& plan, const HevcEncoder& encoder)
{
    std::string_view work = repacking;
    if (plan.video.encode())
        work = encoder.kind == HevcEncoder::Kind::x265 ? reencodingSoftware : reencoding;
    else if (plan.audio && plan.audio->encode())
        work = repackingAudio;
    return std::string(work) + leftOut(plan);
}

// Each entry brings its own leading separator, so the result can be appended directly to any text,
// and is empty when nothing was left out.
std::string leftOut(const Plan& plan)
{
    std::string text;
    for (const Sidecar& sidecar : plan.leftOutSidecars)
        text += " · " + sidecar.url.filename().string() + " left out: " + sidecar.unusable.value_or("unusable");
    return text;
}

std::string whileRunning(const Plan& plan, const HevcEncoder& encoder)
{
    std::string text = note(plan, encoder);
    if (plan.skippedBitmapSubtitles >= 1)
        text += " · " + std::to_string(plan.skippedBitmapSubtitles) + " image subtitle track(s) left out";
    return text;
}

// A retag or a usable sidecar already rules this out, since either needs a new file; a source
// without audio passes. Left-out sidecars don't count.
bool isAppleNative(const Plan& plan)
{
    const Plan::Video::Copy* copy = plan.video.copy();
    return plan.containerIsApple && copy && !copy->retag && plan.sidecars.empty() && (!plan.audio || plan.audio->copy());
}

// The order matters: once the first test has passed, the video is known to be copied, so the later
// reasons speak only of audio or repacking.
ReceiverPath receiverPath(const Plan& plan)
{
    if (plan.video.encode())
        return {true, "stream", "the video is re-encoded, which takes about as long as the movie"};
    if (isAppleNative(plan))
        return {false, "source", "the movie plays as it is"};
    if (plan.audio && plan.audio->encode())
        return {false, "file", "only the audio is re-encoded, which takes seconds to a minute"};
    return {false, "file", "the streams are copied into an MP4, which takes seconds to a minute"};
}

// A fresh prepared file wins even over a video re-encode, but a movie that plays as it is still
// goes out as "source".
ReceiverPath receiverPath(const Plan& plan, bool preparedIsFresh)
{
    if (preparedIsFresh && !isAppleNative(plan))
        return {false, "reuse", "it was prepared earlier and has not changed since"};
    return receiverPath(plan);
}

}  // namespace telvane::PrepareStage
