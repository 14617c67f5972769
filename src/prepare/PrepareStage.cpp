// Stage texts of a preparation.
#include "prepare/PrepareStage.h"

namespace telvane::PrepareStage {

std::string note(const Plan& plan)
{
    if (plan.video.encode())
        return std::string(reencoding);
    if (plan.audio && plan.audio->encode())
        return std::string(repackingAudio);
    return std::string(repacking);
}

std::string whileRunning(const Plan& plan)
{
    std::string text = note(plan);
    if (plan.skippedBitmapSubtitles >= 1)
        text += " · " + std::to_string(plan.skippedBitmapSubtitles) + " image subtitle track(s) left out";
    return text;
}

bool isAppleNative(const Plan& plan)
{
    const Plan::Video::Copy* copy = plan.video.copy();
    return plan.containerIsApple && copy && !copy->retag && plan.sidecars.empty() && (!plan.audio || plan.audio->copy());
}

}  // namespace telvane::PrepareStage
