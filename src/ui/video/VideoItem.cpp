// The video item and its renderer: the render context is made and freed on the render thread,
// video output goes to it only while it exists, and mpv's callbacks only post.
#include "ui/video/VideoItem.h"

#include "platform/MpvCore.h"
#include "platform/MpvPlayer.h"
#include "support/Observable.h"
#include "support/Diagnostics.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/qguiapplication_platform.h>
#include <QtOpenGL/QOpenGLFramebufferObject>
#include <QtQml/qqml.h>
#include <QtQuick/QQuickOpenGLUtils>
#include <QtQuick/QQuickWindow>

#include <mpv/render_gl.h>

#include <atomic>
#include <mutex>

namespace telvane {

struct VideoItem::Shared {
    // -- guarded by lock: the item while it lives, for posting to it from any thread
    std::mutex lock;
    VideoItem* item = nullptr;

    std::atomic<int> frames{0};

    // Called from mpv's threads and the render thread: only posts. A post to an item that
    // is gone by then is dropped by Qt with the item's events.
    void requestUpdate()
    {
        std::lock_guard guard(lock);
        if (item)
            QMetaObject::invokeMethod(item, &QQuickItem::update, Qt::QueuedConnection);
    }
    void contextReady(const MpvCore* core)
    {
        std::lock_guard guard(lock);
        if (item)
            QMetaObject::invokeMethod(item, [target = item, core] { target->renderContextReady(core); }, Qt::QueuedConnection);
    }
};

// Lives on the render thread; GL is current in its calls and its destructor.
class VideoRenderer final : public QQuickFramebufferObject::Renderer {
public:
    explicit VideoRenderer(std::shared_ptr<VideoItem::Shared> shared) : shared_(std::move(shared)) {}

    ~VideoRenderer() override { freeContext(); }

    QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override
    {
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        return new QOpenGLFramebufferObject(size, format);
    }

    // The GUI thread is blocked here: the item may be read.
    void synchronize(QQuickFramebufferObject* item) override
    {
        auto* video = static_cast<VideoItem*>(item);
        std::shared_ptr<MpvCore> wanted = video->player_ ? video->player_->core() : nullptr;
        if (wanted != core_) {
            freeContext();
            core_ = std::move(wanted);
        }
    }

    void render() override
    {
        if (core_ && !context_)
            createContext();
        auto* fbo = framebufferObject();
        if (!context_) {
            // Nothing to show: black.
            auto* gl = QOpenGLContext::currentContext()->functions();
            gl->glClearColor(0, 0, 0, 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        mpv_opengl_fbo target{static_cast<int>(fbo->handle()), fbo->width(), fbo->height(), 0};
        int flip = 0;  // a framebuffer object of Qt Quick is already upright
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_OPENGL_FBO, &target}, {MPV_RENDER_PARAM_FLIP_Y, &flip}, {MPV_RENDER_PARAM_INVALID, nullptr}};
        bool frame = (mpv_render_context_update(context_) & MPV_RENDER_UPDATE_FRAME) != 0;
        mpv_render_context_render(context_, params);
        if (frame)
            ++shared_->frames;
        QQuickOpenGLUtils::resetOpenGLState();
    }

private:
    static void* procAddress(void*, const char* name)
    {
        auto* context = QOpenGLContext::currentContext();
        return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
    }

    // Called from mpv's threads.
    static void onUpdate(void* data) { static_cast<VideoItem::Shared*>(data)->requestUpdate(); }

    void createContext()
    {
        mpv_opengl_init_params gl{&VideoRenderer::procAddress, nullptr};
        int advanced = 0;
        mpv_render_param params[4] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
            {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        // Hardware decoding hands frames over through the X display.
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            params[2] = {MPV_RENDER_PARAM_X11_DISPLAY, x11->display()};
        if (int status = mpv_render_context_create(&context_, core_->handle(), params); status < 0) {
            logger().error(std::string("video: no render context: ") + mpv_error_string(status));
            context_ = nullptr;
            core_.reset();
            return;
        }
        mpv_render_context_set_update_callback(context_, &VideoRenderer::onUpdate, shared_.get());
        shared_->contextReady(core_.get());
    }

    // Before the handle can go, and with GL current, as libmpv requires.
    void freeContext()
    {
        if (context_) {
            // The window may take its scene graph down (hidden, closed) while the item and
            // the player live on: video output leaves this context first, or mpv ends a file
            // that has no sound with a failed video output.
            mpv_set_property_string(core_->handle(), "vo", "null");
            mpv_render_context_set_update_callback(context_, nullptr, nullptr);
            mpv_render_context_free(context_);
            context_ = nullptr;
        }
        core_.reset();
    }

    std::shared_ptr<VideoItem::Shared> shared_;
    std::shared_ptr<MpvCore> core_;
    mpv_render_context* context_ = nullptr;
};

VideoItem::VideoItem(QQuickItem* parent) : QQuickFramebufferObject(parent), shared_(std::make_shared<Shared>())
{
    shared_->item = this;
    // mpv draws upright into the framebuffer object; Qt Quick must not flip it again.
    setMirrorVertically(false);
}

VideoItem::~VideoItem()
{
    {
        std::lock_guard guard(shared_->lock);
        shared_->item = nullptr;
    }
    // Video output leaves the render context before the renderer frees it.
    if (player_)
        player_->videoDetached();
}

void VideoItem::setPlayer(std::shared_ptr<Player> player)
{
    auto next = std::dynamic_pointer_cast<MpvPlayer>(player);
    if (next == player_)
        return;
    if (player_)
        player_->videoDetached();
    player_ = std::move(next);
    coreSubscription_ = player_ ? std::make_unique<Subscription>(player_->observeCore([this] { update(); })) : nullptr;
    update();
}

std::shared_ptr<Player> VideoItem::player() const { return player_; }

int VideoItem::framesDrawn() const { return shared_->frames.load(); }

QQuickFramebufferObject::Renderer* VideoItem::createRenderer() const { return new VideoRenderer(shared_); }

void VideoItem::renderContextReady(const MpvCore* core)
{
    // Only now may the player's video go to the render context: loading into a video output
    // without one fails.
    if (player_ && player_->core().get() == core)
        player_->videoAttached();
    update();
}

void VideoItem::registerType() { qmlRegisterType<VideoItem>("Telvane.Video", 1, 0, "VideoItem"); }

}  // namespace telvane
