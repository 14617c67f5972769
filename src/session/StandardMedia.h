// The media stack the windows and `telvane play` use: libmpv players whose tracks are named in
// the user's languages and that hold the screensaver off while they show video here.
//
//   auto media = standardMedia({{"ao", "auto"}});   // players with sound
//
// Main thread only, like the players it makes.
#pragma once

#include "platform/IdleInhibitor.h"
#include "platform/MpvMedia.h"
#include "platform/TrackNaming.h"

#include <memory>

namespace telvane {

// Language codes through Language::normalize, names in the user's messages locale.
TrackNaming standardTrackNaming();
// The process's one D-Bus idle inhibitor: one worker thread and one bus connection for every
// window's sleep guard and player.
std::shared_ptr<IdleInhibitor> standardPowerService();
// `options` are mpv options after Telvane's own (ao=null unless given).
std::shared_ptr<Media> standardMedia(MpvCore::Options options = {});

}  // namespace telvane
