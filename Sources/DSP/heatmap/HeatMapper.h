#pragma once

#include <QImage>
#include <QString>

#include <memory>
#include <vector>

class GradientPalette;

// Heat map of a stream of points on the pixel grid of the caller's image. addPoint counts the
// points per cell (cells 1 ... width x 1 ... height); redraw paints one soft spot per occupied
// cell into a private alpha canvas, its opacity growing with the cell's share of the highest
// count, and colours the caller's image from that canvas through the palette. Cell (x, y) is
// painted centred on image pixel (x, y), pixels counted from 0.
//
// The image and the palette stay with the caller and must outlive the mapper. A derived class
// may change how spots are painted (drawAlpha) and coloured (colorize of a rectangle).
class HeatMapper
{
public:
    HeatMapper(QImage* image, GradientPalette* palette, int radius, int opacity);
    virtual ~HeatMapper();
    HeatMapper(const HeatMapper&) = delete;
    HeatMapper& operator=(const HeatMapper&) = delete;

    // Paints one spot for a cell holding `count` points onto the alpha canvas; with
    // colorize_now the square around it is coloured at once.
    virtual void drawAlpha(int x, int y, int count, bool colorize_now = true);
    // Colours the pixels left <= i < right, top <= j < bottom of the image from the alpha canvas.
    virtual void colorize(int left, int top, int right, int bottom);

    // Counts a point; points outside the cells are ignored. Paints nothing: see redraw.
    void addPoint(int x, int y);
    // Adds delta to a cell and returns its new count; 0 and no change for a position outside.
    int increase(int x, int y, int delta = 1);
    // The cell's count; 0 outside the cells.
    int getCount(int x, int y) const;

    // Colours the square of radius_ around pixel (x, y).
    void colorize(int x, int y);
    // Colours the whole image.
    void colorize();
    // Repaints both canvases from the counts.
    void redraw();

    QImage* getHeatmap();
    // A null palette is ignored.
    void setPalette(GradientPalette* palette);
    // The heat map is the caller's image; saving it is the caller's business.
    void save(const QString& fname);

protected:
    std::vector<int> data_; // width_ x height_ counts, row by row
    std::unique_ptr<QImage> alphaCanvas_;
    QImage* mainCanvas_;
    GradientPalette* palette_;
    int radius_;
    int opacity_;
    double max_; // highest count so far, never lowered
    int width_;
    int height_;
};
