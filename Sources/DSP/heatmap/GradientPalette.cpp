#include "DSP/heatmap/GradientPalette.h"

#include <QPainter>

GradientPalette::GradientPalette(int width)
    : canvas_(std::make_unique<QImage>(width, 1, QImage::Format_ARGB32))
    , gradient_(0, 0, width, 1)
    , width_(width)
{
    // Transparent until the first stop, so that no lookup reads uninitialised pixels.
    if (!canvas_->isNull())
        canvas_->fill(Qt::transparent);
}

GradientPalette::~GradientPalette() = default;

void GradientPalette::setColorAt(qreal position, const QColor& color)
{
    gradient_.setColorAt(position, color);
    if (canvas_->isNull())
        return;
    QPainter painter(canvas_.get());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(gradient_));
    painter.drawRect(canvas_->rect());
}

QColor GradientPalette::getColorAt(qreal index) const
{
    const qreal pixel = index - 1;
    // Cut towards zero, so entries just above 0 still name pixel 0; NaN fails both tests.
    if (!(pixel < width_) || !(pixel > -1))
        return QColor(Qt::color0);
    return canvas_->pixelColor(static_cast<int>(pixel), 0);
}
