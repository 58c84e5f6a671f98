/*
 * Counts points per cell in a flat vector and turns those counts into a picture in two stages.
 * Spots are first painted as black radial gradients on a private alpha canvas, where overlapping
 * spots build up alpha. colorize then maps each pixel's alpha to a palette entry and writes that
 * colour into the caller's image. redraw rebuilds both canvases from the counts, and addPoint only
 * raises the counts and max_.
 */
#include "DSP/heatmap/HeatMapper.h"

#include "DSP/heatmap/GradientPalette.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

HeatMapper::HeatMapper(QImage* image, GradientPalette* palette, int radius, int opacity)
    : alphaCanvas_(std::make_unique<QImage>())
    , mainCanvas_(image)
    , palette_(palette)
    , radius_(radius)
    , opacity_(opacity)
    , max_(1.0)
    , width_(image != nullptr ? image->width() : 0)
    , height_(image != nullptr ? image->height() : 0)
{
    if (image != nullptr) {
        *alphaCanvas_ = QImage(image->size(), QImage::Format_ARGB32);
        alphaCanvas_->fill(Qt::transparent);
    }
    // One zeroed count per cell; with a null image both sizes are 0, so every position check
    // rejects every cell.
    data_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0);
}

HeatMapper::~HeatMapper() = default;

void HeatMapper::addPoint(int x, int y)
{
    if (x < 1 || x > width_ || y < 1 || y > height_)
        return;
    const int count = increase(x, y, 1);
    if (count > max_)
        max_ = count;
}

int HeatMapper::increase(int x, int y, int delta)
{
    if (x < 1 || x > width_ || y < 1 || y > height_)
        return 0;
    // Cells are 1-based, so cell (x, y) is at index (x - 1) + (y - 1) * width_; with width_ 4,
    // cell (2, 3) is at 2 + 8 - 1 = 9.
    int& cell = data_[static_cast<size_t>(x) + static_cast<size_t>(y - 1) * width_ - 1];
    cell += delta;
    return cell;
}

int HeatMapper::getCount(int x, int y) const
{
    if (x < 1 || x > width_ || y < 1 || y > height_)
        return 0;
    return data_[static_cast<size_t>(x) + static_cast<size_t>(y - 1) * width_ - 1];
}

void HeatMapper::drawAlpha(int x, int y, int count, bool colorize_now)
{
    if (alphaCanvas_->isNull())
        return;
    // A count above max_ (raised through increase) would make an invalid colour.
    const int alpha = std::clamp(static_cast<int>(count / max_ * 255), 0, 255);
    // Alpha scales with the share of the highest count: count 3 with max_ 4 gives 3 / 4 * 255 =
    // 191, and the spot fades to 0 at radius_.
    QRadialGradient gradient(QPointF(x, y), radius_, QPointF(x, y));
    gradient.setColorAt(0, QColor(0, 0, 0, alpha));
    gradient.setColorAt(1, QColor(0, 0, 0, 0));
    {
        QPainter painter(alphaCanvas_.get());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(gradient));
        // Source-over: overlapping spots add up in the alpha channel.
        painter.drawEllipse(QRect(QPoint(x - radius_, y - radius_), QPoint(x + radius_ - 1, y + radius_ - 1)));
    }
    if (colorize_now)
        colorize(x, y);
}

void HeatMapper::colorize(int x, int y)
{
    // The square is clipped to the image, and right and bottom stay exclusive like the rectangle
    // overload.
    colorize(std::max(x - radius_, 0), std::max(y - radius_, 0), std::min(x + radius_, width_),
             std::min(y + radius_, height_));
}

void HeatMapper::colorize()
{
    colorize(0, 0, width_, height_);
}

void HeatMapper::colorize(int left, int top, int right, int bottom)
{
    if (palette_ == nullptr || mainCanvas_ == nullptr)
        return;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width_);
    bottom = std::min(bottom, height_);
    const int opacity = std::clamp(opacity_, 0, 255);
    for (int i = left; i < right; ++i) {
        for (int j = top; j < bottom; ++j) {
            // The accumulated alpha (1 ... 255) is the palette entry; entry 1 names strip pixel 0,
            // so a strip narrower than 255 yields Qt::color0 for the strongest spots.
            const int alpha = qAlpha(alphaCanvas_->pixel(i, j));
            if (alpha == 0)
                continue;
            const QColor color = palette_->getColorAt(alpha);
            // The written alpha is the canvas alpha capped at opacity, so faint spots stay faint
            // and no pixel is more opaque than opacity_.
            const uint finalAlpha = static_cast<uint>(std::min(alpha, opacity));
            mainCanvas_->setPixel(i, j, (finalAlpha << 24) | (static_cast<uint>(color.red()) << 16)
                                      | (static_cast<uint>(color.green()) << 8) | static_cast<uint>(color.blue()));
        }
    }
}

void HeatMapper::redraw()
{
    if (mainCanvas_ == nullptr)
        return;
    // Both canvases are cleared first because drawAlpha adds to what is there, so leftover spots
    // would be counted twice.
    alphaCanvas_->fill(Qt::transparent);
    mainCanvas_->fill(Qt::transparent);
    // Index i maps back to cell (i % width_ + 1, i / width_ + 1); with width_ 4, i = 9 gives (2,
    // 3).
    for (size_t i = 0; i < data_.size(); ++i) {
        if (data_[i] != 0)
            drawAlpha(static_cast<int>(i % width_) + 1, static_cast<int>(i / width_) + 1, data_[i], false);
    }
    // Colouring happens once over the whole image instead of once per spot.
    colorize();
}

QImage* HeatMapper::getHeatmap()
{
    return mainCanvas_;
}

void HeatMapper::setPalette(GradientPalette* palette)
{
    if (palette != nullptr)
        palette_ = palette;
}

void HeatMapper::save(const QString& fname)
{
    Q_UNUSED(fname)
}
