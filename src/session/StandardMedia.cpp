// The media stack of the application: libmpv players named in the user's languages.
#include "session/StandardMedia.h"

#include "prepare/UserLocale.h"
#include "session/PlayerProbe.h"
#include "subtitles/Language.h"

namespace telvane {

// Builds the application's libmpv players from three things: track names in the user's locale, one
// idle inhibitor shared by the process, and the caller's mpv options.
TrackNaming standardTrackNaming()
{
    return {
        [](const std::string& tag) { return Language::normalize(tag); },
        [](const std::string& code) { return UserLocale::current().displayName(code); },
    };
}

std::shared_ptr<IdleInhibitor> standardPowerService()
{
    // Created on the first call and kept from then on, so each caller shares the same inhibitor.
    static std::shared_ptr<IdleInhibitor> shared = IdleInhibitor::overDBus();
    return shared;
}

std::shared_ptr<Media> standardMedia(MpvCore::Options options)
{
    MpvMedia::Configuration configuration;
    configuration.options = std::move(options);
    configuration.naming = standardTrackNaming();
    configuration.holdDisplayAwake = [](std::string reason) { return standardPowerService()->hold(reason); };
    // A movie bound for a receiver is read by ffprobe: no local player is built for it.
    configuration.probe = PlayerProbe::probe;
    return std::make_shared<MpvMedia>(std::move(configuration));
}

}  // namespace telvane
