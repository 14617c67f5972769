// Draws one decoded picture (the poster, a scrub thumbnail) in a rounded rectangle, filling or
// fitting its bounds, for the QML of the movie screen.
//
//   PictureItem { image: screen.model.poster; fill: true; radius: 12 }
//
// Main (GUI) thread; Qt Quick paints it on its render thread from the image it was given.
#pragma once

#include <QImage>
#include <QQuickPaintedItem>

namespace telvane {

class Image;

// A picture as Qt draws it, sharing the decoded pixels (no copy).
QImage toQImage(const std::shared_ptr<const Image>& image);

class PictureItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool fill READ fill WRITE setFill NOTIFY fillChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
public:
    explicit PictureItem(QQuickItem* parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    bool fill() const { return fill_; }
    void setFill(bool fill);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);

    void paint(QPainter* painter) override;

signals:
    void imageChanged();
    void fillChanged();
    void radiusChanged();

private:
    QImage image_;
    bool fill_ = true;
    qreal radius_ = 0;
};

}  // namespace telvane
