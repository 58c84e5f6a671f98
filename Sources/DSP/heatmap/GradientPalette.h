#pragma once

#include <QColor>
#include <QImage>
#include <QLinearGradient>

#include <memory>

// Colour ramp of the heat map: a strip of width_ pixels, one pixel high, painted with a linear
// gradient and looked up by entry number.
class GradientPalette
{
public:
    explicit GradientPalette(int width);
    ~GradientPalette();
    GradientPalette(const GradientPalette&) = delete;
    GradientPalette& operator=(const GradientPalette&) = delete;

    // Adds a colour stop (position 0 ... 1 along the strip) and repaints the whole strip.
    void setColorAt(qreal position, const QColor& color);

    // Entry `index`, counted from 1: strip pixel index - 1 (cut to a whole number). Entries
    // outside the strip give Qt::color0.
    QColor getColorAt(qreal index) const;

private:
    std::unique_ptr<QImage> canvas_;
    QLinearGradient gradient_;
    int width_;
};
