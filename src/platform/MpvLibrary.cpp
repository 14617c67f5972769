// libmpv, loaded the first time a player is built rather than when the program starts: mpv
// brings in ffmpeg's codec and filter libraries (some 35 MB resident), which a window without a
// movie and a movie playing on a TV never use. The functions here stand in for libmpv's own
// and forward to it.
#include "platform/MpvLibrary.h"

#include "support/Diagnostics.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <mutex>
#include <string>

namespace telvane {

namespace {

// The soname of the client API these headers declare.
const std::string libraryName = "libmpv.so." + std::to_string(MPV_CLIENT_API_VERSION >> 16);

std::once_flag loading;
void* library = nullptr;
std::atomic<bool> loaded{false};

void* symbol(const char* name)
{
    void* found = library ? ::dlsym(library, name) : nullptr;
    if (!found && library)
        logger().error("player: " + libraryName + " has no " + name);
    return found;
}

// The address of libmpv's `name`, typed as this program's declaration of it. Only reached with
// a handle that mpv_create made, so the library is there.
template <typename Function>
Function resolve(Function, const char* name)
{
    return reinterpret_cast<Function>(symbol(name));
}

}  // namespace

bool MpvLibrary::load()
{
    std::call_once(loading, [] {
        library = ::dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = ::dlerror();
            logger().error("player: " + libraryName + " could not be loaded: " + (why ? why : "unknown reason"));
            return;
        }
        // Decoders take and give back frames of megabytes each. glibc raises its threshold for
        // serving a block from its own mapping to the largest one freed, and keeps what is freed
        // below it: a decoder reopened (a new file, the video output attached) leaves its old
        // frames resident. A fixed threshold gives them back to the system.
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        loaded = true;
    });
    return loaded;
}

bool MpvLibrary::isLoaded() { return loaded; }

}  // namespace telvane

using telvane::resolve;

// Each stand-in looks its function up once; the static is thread-safe.
#define TELVANE_FORWARD(name, ...)                         \
    static const auto target = resolve(&::name, #name);     \
    return target(__VA_ARGS__)

extern "C" {

mpv_handle* mpv_create(void)
{
    if (!telvane::MpvLibrary::load())
        return nullptr;
    TELVANE_FORWARD(mpv_create);
}

const char* mpv_error_string(int error)
{
    if (!telvane::MpvLibrary::isLoaded())
        return "libmpv is not loaded";
    TELVANE_FORWARD(mpv_error_string, error);
}

int mpv_initialize(mpv_handle* ctx) { TELVANE_FORWARD(mpv_initialize, ctx); }
void mpv_terminate_destroy(mpv_handle* ctx) { TELVANE_FORWARD(mpv_terminate_destroy, ctx); }
void mpv_free_node_contents(mpv_node* node) { TELVANE_FORWARD(mpv_free_node_contents, node); }
void mpv_free(void* data) { TELVANE_FORWARD(mpv_free, data); }
int mpv_set_option_string(mpv_handle* ctx, const char* name, const char* data)
{
    TELVANE_FORWARD(mpv_set_option_string, ctx, name, data);
}
int mpv_command(mpv_handle* ctx, const char** args) { TELVANE_FORWARD(mpv_command, ctx, args); }
int mpv_command_async(mpv_handle* ctx, uint64_t reply_userdata, const char** args)
{
    TELVANE_FORWARD(mpv_command_async, ctx, reply_userdata, args);
}
int mpv_command_node_async(mpv_handle* ctx, uint64_t reply_userdata, mpv_node* args)
{
    TELVANE_FORWARD(mpv_command_node_async, ctx, reply_userdata, args);
}
int mpv_set_property_string(mpv_handle* ctx, const char* name, const char* data)
{
    TELVANE_FORWARD(mpv_set_property_string, ctx, name, data);
}
int mpv_set_property_async(mpv_handle* ctx, uint64_t reply_userdata, const char* name, mpv_format format, void* data)
{
    TELVANE_FORWARD(mpv_set_property_async, ctx, reply_userdata, name, format, data);
}
int mpv_get_property(mpv_handle* ctx, const char* name, mpv_format format, void* data)
{
    TELVANE_FORWARD(mpv_get_property, ctx, name, format, data);
}
char* mpv_get_property_string(mpv_handle* ctx, const char* name) { TELVANE_FORWARD(mpv_get_property_string, ctx, name); }
int mpv_observe_property(mpv_handle* mpv, uint64_t reply_userdata, const char* name, mpv_format format)
{
    TELVANE_FORWARD(mpv_observe_property, mpv, reply_userdata, name, format);
}
int mpv_request_log_messages(mpv_handle* ctx, const char* min_level)
{
    TELVANE_FORWARD(mpv_request_log_messages, ctx, min_level);
}
mpv_event* mpv_wait_event(mpv_handle* ctx, double timeout) { TELVANE_FORWARD(mpv_wait_event, ctx, timeout); }
void mpv_set_wakeup_callback(mpv_handle* ctx, void (*cb)(void* d), void* d)
{
    TELVANE_FORWARD(mpv_set_wakeup_callback, ctx, cb, d);
}

int mpv_render_context_create(mpv_render_context** res, mpv_handle* mpv, mpv_render_param* params)
{
    TELVANE_FORWARD(mpv_render_context_create, res, mpv, params);
}
void mpv_render_context_set_update_callback(mpv_render_context* ctx, mpv_render_update_fn callback, void* callback_ctx)
{
    TELVANE_FORWARD(mpv_render_context_set_update_callback, ctx, callback, callback_ctx);
}
uint64_t mpv_render_context_update(mpv_render_context* ctx) { TELVANE_FORWARD(mpv_render_context_update, ctx); }
int mpv_render_context_render(mpv_render_context* ctx, mpv_render_param* params)
{
    TELVANE_FORWARD(mpv_render_context_render, ctx, params);
}
void mpv_render_context_free(mpv_render_context* ctx) { TELVANE_FORWARD(mpv_render_context_free, ctx); }

}  // extern "C"
