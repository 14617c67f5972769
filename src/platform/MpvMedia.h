// Players and items on libmpv, for a session's environment.
//
//   MpvMedia media({.options = {{"ao", "pulse"}}, .holdDisplayAwake = inhibitor});
//   auto player = media.makePlayer();
//
// Main thread only. Players play headless (no video output, and no sound unless the options
// name an audio output) until a video item draws them.
#pragma once

#include "platform/MpvPlayer.h"
#include "platform/Player.h"

namespace telvane {

class MpvMedia final : public Media {
public:
    using Configuration = MpvPlayer::Configuration;
    explicit MpvMedia(Configuration configuration = {}) : configuration_(std::move(configuration)) {}

    std::shared_ptr<Player> makePlayer() override { return MpvPlayer::create(configuration_); }
    std::shared_ptr<PlayerItem> makeItem(const std::filesystem::path& file) override
    {
        return std::make_shared<MpvItem>(file, configuration_.naming);
    }

private:
    Configuration configuration_;
};

}  // namespace telvane
