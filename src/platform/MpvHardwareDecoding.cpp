// The process's answer on hardware decoding, and reading it from mpv 0.35's decoder log.
#include "platform/MpvHardwareDecoding.h"

#include "support/Diagnostics.h"

namespace telvane::MpvHardwareDecoding {

namespace {

std::optional<std::string>& answer()
{
    static std::optional<std::string> method;
    return method;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::string choice() { return answer().value_or("auto-safe"); }

std::optional<std::string> found() { return answer(); }

void remember(std::optional<std::string> method) { answer() = std::move(method); }

bool Probe::read(std::string_view prefix, std::string_view text)
{
    if (prefix != "vd")
        return false;
    text = trimmed(text);
    constexpr std::string_view looking = "Looking at hwdec ", hardware = "Using hardware decoding (";
    if (text.starts_with(looking)) {
        ++tried_;
    } else if (text == "Could not create device.") {
        ++withoutDevice_;
    } else if (text.starts_with(hardware) && text.ends_with(").")) {
        std::string method(text.substr(hardware.size(), text.size() - hardware.size() - 2));
        logger().notice("player: hardware decoding with " + method);
        remember(method);
        return true;
    } else if (text == "Using software decoding." && tried_ > 0) {
        // Only the absence of every device is true of the machine; a codec that no device
        // takes says nothing of the next movie.
        if (withoutDevice_ == tried_) {
            logger().notice("player: no hardware decoding on this computer");
            remember("no");
        }
        return true;
    }
    return false;
}

}  // namespace telvane::MpvHardwareDecoding
