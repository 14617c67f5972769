// Temporary stand-in until the sidecar search lands: no sidecars are found.
#include "subtitles/Sidecar.h"

namespace telvane {

std::vector<Sidecar> Sidecar::find(const std::filesystem::path&) { return {}; }

}  // namespace telvane
