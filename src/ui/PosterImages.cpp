// A locked table of published pictures, keyed by a counter.
#include "ui/PosterImages.h"

#include "support/Image.h"

#include <map>
#include <mutex>

namespace telvane::ui {

namespace {

// Keeps pictures in a process-wide table so QML can fetch them by URL. publish copies the pixels
// in and returns a URL holding the new key, requestImage looks the key up, and withdraw removes
// it. One mutex guards the map and the counter, because publishing and reading happen on different
// threads.
struct Table {
    std::mutex lock;
    std::map<QString, QImage> images;
    quint64 next = 0;
};

Table& table()
{
    static Table shared;
    return shared;
}

const QString prefix = QStringLiteral("image://telvane/");

}  // namespace

PosterImages::PosterImages() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage PosterImages::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // The picture is taken out under the lock and scaled after it. QImage shares its pixels, so
    // this copy is cheap, and a withdrawal meanwhile does not affect it.
    QImage image;
    {
        std::lock_guard guard(table().lock);
        auto found = table().images.find(id);
        if (found != table().images.end())
            image = found->second;
    }
    if (size)
        *size = image.size();
    // The aspect ratio is kept, so a 400x200 picture requested at 100x100 comes back as 100x50.
    if (!image.isNull() && requestedSize.isValid() && requestedSize.width() > 0 && requestedSize.height() > 0)
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QString PosterImages::publish(const std::shared_ptr<const telvane::Image>& image)
{
    if (!image || image->width() <= 0 || image->height() <= 0)
        return {};
    // The QImage reads the decoded pixels in place and keeps them alive while any copy of it
    // lives: a poster is held once, not once more for the window (a few MB each).
    auto* held = new std::shared_ptr<const telvane::Image>(image);
    QImage copy(image->pixels().data(), image->width(), image->height(), static_cast<qsizetype>(image->stride()),
        QImage::Format_RGBX8888, [](void* info) { delete static_cast<std::shared_ptr<const telvane::Image>*>(info); },
        held);
    std::lock_guard guard(table().lock);
    QString id = QString::number(++table().next);
    table().images.emplace(id, std::move(copy));
    return prefix + id;
}

void PosterImages::withdraw(const QString& url)
{
    if (!url.startsWith(prefix))
        return;
    std::lock_guard guard(table().lock);
    table().images.erase(url.mid(prefix.size()));
}

}  // namespace telvane::ui
