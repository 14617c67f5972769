// Players that never load anything: what a session plays with when no media stack is given
// (headless use, tests of flows that never reach a player). Items stay unknown, times are not
// numeric, and nothing is ever reported.
//
//   auto media = InertMedia::make();
//   auto player = media->makePlayer();   // play() and seek() do nothing
//
// Main thread only, like every player.
#pragma once

#include "platform/Player.h"

namespace telvane::InertMedia {

std::shared_ptr<Media> make();

}  // namespace telvane::InertMedia
