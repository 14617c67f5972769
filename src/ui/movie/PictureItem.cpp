// Painting of posters and thumbnails.
#include "ui/movie/PictureItem.h"

#include "support/Image.h"

#include <QPainter>
#include <QPainterPath>

namespace telvane {

namespace {

// Wraps decoded pixels as a QImage without copying them, then paints that image scaled and centred
// inside a rounded clip. The setters only store a value, signal it and schedule a repaint; paint
// works from what they stored.
void releaseImage(void* info)
{
    delete static_cast<std::shared_ptr<const Image>*>(info);
}

}  // namespace

QImage toQImage(const std::shared_ptr<const Image>& image)
{
    if (!image || image->width() <= 0 || image->height() <= 0)
        return {};
    // This heap-held reference keeps the pixels alive until the last QImage sharing them goes and
    // Qt hands it to releaseImage.
    auto* keep = new std::shared_ptr<const Image>(image);
    return QImage(image->pixels().data(), image->width(), image->height(),
        static_cast<qsizetype>(image->stride()), QImage::Format_RGBX8888, releaseImage, keep);
}

PictureItem::PictureItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void PictureItem::setImage(const QImage& image)
{
    if (image_.cacheKey() == image.cacheKey())
        return;
    image_ = image;
    emit imageChanged();
    update();
}

void PictureItem::setFill(bool fill)
{
    if (fill_ == fill)
        return;
    fill_ = fill;
    emit fillChanged();
    update();
}

void PictureItem::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius_, radius))
        return;
    radius_ = radius;
    emit radiusChanged();
    update();
}

void PictureItem::paint(QPainter* painter)
{
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return;
    const QSizeF bounds(width(), height());
    // A 200x100 image in a 100x100 item becomes 200x100 at x -50 when filling, or 100x50 at y 25
    // when fitting.
    QSizeF drawn = QSizeF(image_.size()).scaled(bounds, fill_ ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    const QRectF target((bounds.width() - drawn.width()) / 2, (bounds.height() - drawn.height()) / 2, drawn.width(),
        drawn.height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // Intersecting puts the rounded corners on the visible part, even where a filling picture
    // overhangs the item.
    clip.addRoundedRect(target.intersected(QRectF(QPointF(0, 0), bounds)), radius_, radius_);
    painter->setClipPath(clip);
    painter->drawImage(target, image_);
}

}  // namespace telvane
