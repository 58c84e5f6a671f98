/*
 * Paints the held image in a QML item. It starts as a bundled logo, setImage replaces it and
 * schedules a repaint, and paint scales it to the item's height and centres it.
 */
#include "Datalayer/ImageItem.h"

#include <QPainter>

#include <algorithm>

ImageItem::ImageItem(QQuickItem* parent)
    : QQuickPaintedItem(parent), current_image(QStringLiteral(":/qml/images/imagelogo_100.png"))
{
}

void ImageItem::paint(QPainter* painter)
{
    if (current_image.isNull())
        return;
    const QRectF bounds = boundingRect();
    // Fast (nearest-pixel) scaling keeps the aspect ratio; a zero-height item gives a null image,
    // caught below.
    const QImage scaled = current_image.scaledToHeight(int(bounds.height()), Qt::FastTransformation);
    if (scaled.isNull())
        return;
    // Centring puts a picture wider than the item at a negative x, and clamping pins it to the
    // left edge: a 300-pixel-wide picture in a 200-wide item starts near x = -50 and is drawn at
    // 0.
    QPointF topLeft = bounds.center() - scaled.rect().center();
    topLeft.setX(std::max(0.0, topLeft.x()));
    topLeft.setY(std::max(0.0, topLeft.y()));
    painter->drawImage(topLeft, scaled);
}

void ImageItem::setImage(const QImage& image)
{
    current_image = image;
    update();
}
