// Hardware decoding, probed once per process: the first player that decodes for a window lets
// mpv try every method ("auto-safe") and reads mpv's decoder log for the outcome; the players
// after it name the method found, or none, and try nothing else (no CUDA or VDPAU at each start).
//
//   mpv_set_property_string(handle, "hwdec", MpvHardwareDecoding::choice().c_str());
//   MpvHardwareDecoding::Probe probe;   // then, for each line of the decoder's log ("vd"):
//   if (probe.read(prefix, text)) ...   // over: choice() knows the answer, or the next player asks again
//
// Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telvane::MpvHardwareDecoding {

// What "hwdec" is set to when a player starts decoding for a window: "auto-safe" until a probe
// found out, then the method found ("vaapi", "nvdec-copy") or "no".
std::string choice();
// The probe's answer; absent while none is known.
std::optional<std::string> found();
// Sets or clears the answer (the probe does; tests too).
void remember(std::optional<std::string> method);

// One player's probe, fed mpv's log at level "v" from the moment its "hwdec" became "auto-safe".
class Probe {
public:
    // True when the probe is over: a method was taken, or every method failed to find its
    // device (then "no" is kept), or the codec alone was refused (then nothing is kept).
    bool read(std::string_view prefix, std::string_view text);

private:
    int tried_ = 0;
    int withoutDevice_ = 0;
};

}  // namespace telvane::MpvHardwareDecoding
