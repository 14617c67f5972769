// The tools found on this machine, as a value to hand on.
#include "prepare/ToolPaths.h"

#include "prepare/Tools.h"

namespace telvane {

ToolPaths ToolPaths::found() { return {Tools::ffmpeg(), Tools::ffprobe(), Tools::isBundled()}; }

}  // namespace telvane
