// Creating and destroying libmpv handles with the options every Telvane player has.
#include "platform/MpvCore.h"

#include "support/Diagnostics.h"

#include <mpv/client.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <thread>

namespace telvane {

namespace {

// What no user configuration may change: nothing is read from ~/.config/mpv, none of mpv's own
// scripts (on-screen controls, stats, console, auto-profiles, ytdl) nor key bindings start, as
// Telvane draws and handles all of that itself; sidecar subtitles are never picked up on their
// own (Telvane muxes its own), the player starts paused and stays on the last frame at the end.
const MpvCore::Options fixedOptions = {
    {"config", "no"},
    {"load-scripts", "no"},
    {"load-stats-overlay", "no"},
    {"load-osd-console", "no"},
    {"load-auto-profiles", "no"},
    {"ytdl", "no"},
    {"sub-auto", "no"},
    {"audio-file-auto", "no"},
    {"cover-art-auto", "no"},
    {"input-default-bindings", "no"},
    {"input-builtin-bindings", "no"},
    {"input-media-keys", "no"},
    {"input-vo-keyboard", "no"},
    {"osc", "no"},
    {"terminal", "no"},
    {"idle", "yes"},
    {"pause", "yes"},
    {"keep-open", "yes"},
    {"keep-open-pause", "yes"},
    {"resume-playback", "no"},
    {"save-position-on-quit", "no"},
    {"vo", "null"},
    {"ao", "null"},
};

// Decoder threads: mpv takes one per core up to 16, and each holds frames of its own (some
// 6 MB a thread for 1080p H.264, twice that for 4K). Eight decode 4K HEVC in real time on a
// desktop processor; more only cost memory.
constexpr unsigned maxDecoderThreads = 8;

std::string decoderThreads()
{
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::to_string(std::min(cores, maxDecoderThreads));
}

}  // namespace

std::shared_ptr<MpvCore> MpvCore::create(const Options& options)
{
    // libmpv refuses to start (and older versions crash) under a locale with a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle* handle = mpv_create();
    if (!handle) {
        logger().error("player: libmpv could not create a player");
        return nullptr;
    }
    auto apply = [&](const Options& list) {
        for (const auto& [name, value] : list) {
            int status = mpv_set_option_string(handle, name.c_str(), value.c_str());
            if (status < 0)
                logger().error("player: option " + name + "=" + value + " refused: " + mpv_error_string(status));
        }
    };
    apply(fixedOptions);
    apply({{"vd-lavc-threads", decoderThreads()}});
    apply(options);
    if (int status = mpv_initialize(handle); status < 0) {
        logger().error(std::string("player: libmpv could not start: ") + mpv_error_string(status));
        mpv_terminate_destroy(handle);
        return nullptr;
    }
    mpv_request_log_messages(handle, "warn");
    return std::shared_ptr<MpvCore>(new MpvCore(handle));
}

MpvCore::~MpvCore() { mpv_terminate_destroy(handle_); }

}  // namespace telvane
