// The Qt Quick item that shows a player's frames, drawn by libmpv's OpenGL render API into
// the item's framebuffer object.
//
//   VideoItem::registerType();                 // import Telvane.Video 1.0 ... VideoItem {}
//   item->setPlayer(session->player());        // frames appear; the player stops being headless
//
// GUI thread, except the renderer, which lives on Qt Quick's render thread. Qt Quick must
// render through OpenGL: QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL) before
// any window exists.
#pragma once

#include <QtQuick/QQuickFramebufferObject>

#include <memory>

namespace telvane {

class Player;
class MpvPlayer;
class MpvCore;
class Subscription;

class VideoItem : public QQuickFramebufferObject {
    Q_OBJECT
public:
    explicit VideoItem(QQuickItem* parent = nullptr);
    ~VideoItem() override;

    // The player to show; null (or a player that is not on libmpv) shows nothing.
    void setPlayer(std::shared_ptr<Player> player);
    std::shared_ptr<Player> player() const;

    // Frames drawn so far, counted on the render thread.
    int framesDrawn() const;

    Renderer* createRenderer() const override;

    // As "VideoItem" in the QML module "Telvane.Video" 1.0.
    static void registerType();

    // What the GUI thread and the renderer share; the renderer may outlive the item.
    struct Shared;

private:
    void renderContextReady(const MpvCore* core);
    friend class VideoRenderer;

    std::shared_ptr<MpvPlayer> player_;
    // The player builds its handle when a movie first plays here: the renderer then takes it.
    std::unique_ptr<Subscription> coreSubscription_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace telvane
