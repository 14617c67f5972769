// The pictures that QML shows by URL ("image://telvane/NAME"): each window publishes its
// poster under a name of its own and withdraws it when the poster changes or the window goes.
//
//   QString url = PosterImages::publish(image);   // "image://telvane/3"
//   PosterImages::withdraw(url);
//
// publish and withdraw on the main thread; the provider is read on the render threads.
#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

#include <memory>

namespace telvane {
class Image;
}

namespace telvane::ui {

class PosterImages final : public QQuickImageProvider {
public:
    static constexpr const char* name = "telvane";
    PosterImages();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // An empty URL for a null image.
    static QString publish(const std::shared_ptr<const telvane::Image>& image);
    static void withdraw(const QString& url);
};

}  // namespace telvane::ui
