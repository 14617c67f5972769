// libmpv is loaded when the first player is built, not with the program (MpvLibrary.cpp holds
// the stand-ins for its functions).
//
//   if (!MpvLibrary::load()) ...   // mpv_create() does this itself
//
// Thread-safe.
#pragma once

namespace telvane {

namespace MpvLibrary {
// Loads libmpv once; false (and logged) when it cannot be.
bool load();
// Whether this process has loaded libmpv so far.
bool isLoaded();
}  // namespace MpvLibrary

}  // namespace telvane
