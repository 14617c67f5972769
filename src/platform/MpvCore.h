// One libmpv handle, shared by the player that drives it and the video renderer that draws its
// frames: whichever lets go last destroys the handle, after the renderer freed its context.
//
//   auto core = MpvCore::create({{"vo", "null"}, {"ao", "null"}});
//   mpv_command_node_async(core->handle(), ...);
//
// The handle itself is thread-safe (libmpv's rule); the object is made on the main thread.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct mpv_handle;

namespace telvane {

class MpvCore {
public:
    using Options = std::vector<std::pair<std::string, std::string>>;

    // A handle with Telvane's fixed options and then `options`, initialised; null when libmpv
    // refuses (the reason is logged). Sets LC_NUMERIC to "C" first, which libmpv requires.
    static std::shared_ptr<MpvCore> create(const Options& options);

    ~MpvCore();
    MpvCore(const MpvCore&) = delete;
    MpvCore& operator=(const MpvCore&) = delete;

    mpv_handle* handle() const { return handle_; }

private:
    explicit MpvCore(mpv_handle* handle) : handle_(handle) {}
    mpv_handle* handle_;
};

}  // namespace telvane
