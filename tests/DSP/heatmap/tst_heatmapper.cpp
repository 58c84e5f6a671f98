/*
 * Tests HeatMapper and GradientPalette with QtTest: counting points per 1-based cell, looking up
 * palette entries, and colouring the alpha canvas that redraw builds into the caller's image.
 * ExposedMapper reads the mapper's protected maximum and alpha canvas. HandAlphaMapper replaces
 * drawAlpha with a fixed canvas, so the colouring step can be checked against pixels computed in
 * the test. colourBand and paintMarkedEnds build palettes whose entries are pure colours, and over
 * and spotAlpha rebuild the expected spot falloff by hand. Each test makes its own image, palette
 * and mapper, calls addPoint, increase or drawAlpha, and then usually redraw.
 */
#include "DSP/heatmap/GradientPalette.h"
#include "DSP/heatmap/HeatMapper.h"

#include <QtTest>

#include <cmath>
#include <map>
#include <vector>

using Points = QVector<QPoint>;
using Counts = QVector<int>;

namespace {

// Pure colours that the tests set at palette stops and compare against exactly.
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kWhite(255, 255, 255);

// Two stops of one colour on each side of a boundary between two strip pixels, so that every
// pixel centre lies on a pure colour.
void colourBand(GradientPalette& palette, int width, int firstPixel, int lastPixel, const QColor& colour)
{
    // Stop positions run from 0 to 1 and one strip pixel spans 1 / width, so the stops sit a tenth
    // of a pixel inside the band. With width 4 and pixel 2 the stop is at 0.525, before that
    // pixel's centre at 0.625, so blending between bands only happens between pixel centres.
    const qreal margin = 0.1 / width;
    // The first band starts exactly at 0 and the last ends exactly at 1, so the ends of the strip
    // are covered with no blend.
    palette.setColorAt(firstPixel == 0 ? 0.0 : qreal(firstPixel) / width + margin, colour);
    palette.setColorAt(lastPixel == width - 1 ? 1.0 : qreal(lastPixel + 1) / width - margin, colour);
}

// 256 entries: entry 1 red, entries 2 ... 254 green, entry 255 blue, entry 256 white.
void paintMarkedEnds(GradientPalette& palette)
{
    colourBand(palette, 256, 0, 0, kRed);
    // Entries count from 1 here, so pixel 0 is entry 1 and pixel 254 is entry 255, the highest
    // alpha a pixel can carry.
    colourBand(palette, 256, 1, 253, kGreen);
    colourBand(palette, 256, 254, 254, kBlue);
    colourBand(palette, 256, 255, 255, kWhite);
}

// Packs a pixel value in the form setPixel takes for Format_ARGB32, with the colour not multiplied
// by alpha. For example, alpha 200 with green gives 0xC800FF00.
uint rawPixel(int alpha, const QColor& colour)
{
    return (uint(alpha) << 24) | (uint(colour.red()) << 16) | (uint(colour.green()) << 8) | uint(colour.blue());
}

// Opens the mapper's state to the tests.
class ExposedMapper : public HeatMapper
{
public:
    using HeatMapper::HeatMapper;
    // Returns the protected max_, the count that redraw treats as fully opaque.
    double maximum() const { return max_; }
    // Returns the canvas by reference, so comparisons see its contents at the time of the call.
    const QImage& alphaCanvas() const { return *alphaCanvas_; }
};

// Paints a hand-made alpha canvas instead of gradient spots.
class HandAlphaMapper : public HeatMapper
{
public:
    // Radius 1 is passed on because the spots are never drawn. The hand canvas must have the
    // image's size.
    HandAlphaMapper(QImage* image, GradientPalette* palette, int opacity, QImage hand)
        : HeatMapper(image, palette, 1, opacity)
        , m_hand(std::move(hand))
    {
    }
    // Ignores where and how strongly to draw and puts the whole hand canvas in place, so redraw
    // colours exactly m_hand.
    void drawAlpha(int, int, int, bool) override { *alphaCanvas_ = m_hand; }

private:
    QImage m_hand;
};

// Source-over of a black spot onto the alpha accumulated so far.
double over(double below, double spot)
{
    // Alpha of a spot laid over the alpha below it. For example, below 100 and spot 51 give 51 +
    // 100 * 0.8 = 131, and a spot of 255 always gives 255.
    return spot + below * (1.0 - spot / 255.0);
}

// Alpha of a radial spot (255 * count / max at its centre, 0 at the radius) at the centre of
// pixel (i, j); 0 outside the spot's circle.
double spotAlpha(int i, int j, QPoint centre, int radius, double peak)
{
    // Distance from the pixel's centre (i + 0.5, j + 0.5) to the spot's centre, which is the cell
    // as given to addPoint.
    const double d = std::hypot(i + 0.5 - centre.x(), j + 0.5 - centre.y());
    // The peak is floored, so 127.5 becomes 127. With radius 8 and peak 255, a pixel 4 px out gets
    // 127.5.
    return d < radius ? std::floor(peak) * (1.0 - d / radius) : 0.0;
}

} // namespace

// Lets Points be used as a column type in addColumn and QFETCH.
Q_DECLARE_METATYPE(Points)

class tst_HeatMapper : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs each private slot as a test. A slot ending in _data fills the rows for the slot
    // of the same name.
    void counts_data();
    void counts();
    void outsideCellsAreIgnored();
    void paletteLookup_data();
    void paletteLookup();
    void pictureFromHandMadeAlphaCanvas();
    void spotsFollowHandComputedFalloff();
    void countAboveMaximumPaintsLikeMaximum();
    void opacityCapsEveryPixel();
    void transparentPixelsKeepTheImage();
    void nullPaletteIsIgnored();
    void imagelessMapperDoesNothing();
};

void tst_HeatMapper::counts_data()
{
    QTest::addColumn<Points>("points");
    QTest::addColumn<Points>("queries");
    QTest::addColumn<Counts>("expected");
    QTest::addColumn<double>("maximum");
    // 20 x 10 image: cells 1 ... 20 x 1 ... 10.
    QTest::newRow("a point twice counts 2") << Points{{3, 4}, {3, 4}} << Points{{3, 4}, {0, 4}, {3, 0}}
                                            << Counts{2, 0, 0} << 2.0;
    // Cells count from 1, so (20, 10) is the last valid cell of the 20 x 10 image. Three hits
    // there set the maximum to 3.
    QTest::newRow("the corner cells count") << Points{{1, 1}, {20, 10}, {20, 10}, {20, 10}}
                                            << Points{{1, 1}, {20, 10}} << Counts{1, 3} << 3.0;
    // When no point is valid, the maximum the mapper reports stays at 1.0.
    QTest::newRow("x 0 is ignored") << Points{{0, 5}} << Points{{0, 5}, {1, 5}} << Counts{0, 0} << 1.0;
    QTest::newRow("y 0 is ignored") << Points{{5, 0}} << Points{{5, 0}, {5, 1}} << Counts{0, 0} << 1.0;
    // The query (1, 6) checks that x 21 in row 5 is not folded onto the next row's first cell,
    // which is where an index of 20 cells per row would put it.
    QTest::newRow("beyond the width is ignored") << Points{{21, 5}} << Points{{21, 5}, {1, 6}} << Counts{0, 0}
                                                 << 1.0;
    QTest::newRow("beyond the height is ignored") << Points{{5, 11}} << Points{{5, 11}} << Counts{0} << 1.0;
    QTest::newRow("negative positions are ignored") << Points{{-3, -2}} << Points{{-3, -2}} << Counts{0} << 1.0;
    // The busiest cell's hits are interleaved with others, so the maximum must follow the highest
    // count and not the latest point.
    QTest::newRow("the maximum follows the busiest cell")
        << Points{{2, 2}, {5, 5}, {5, 5}, {2, 2}, {2, 2}} << Points{{2, 2}, {5, 5}} << Counts{3, 2} << 3.0;
}

void tst_HeatMapper::counts()
{
    QFETCH(Points, points);
    QFETCH(Points, queries);
    QFETCH(Counts, expected);
    QFETCH(double, maximum);
    QImage image(20, 10, QImage::Format_ARGB32);
    GradientPalette palette(256);
    ExposedMapper mapper(&image, &palette, 3, 255);
    // Counts the in-range points separately from the mapper, using the same 1-based limits.
    int valid = 0;
    for (const QPoint& p : points) {
        mapper.addPoint(p.x(), p.y());
        valid += p.x() >= 1 && p.x() <= 20 && p.y() >= 1 && p.y() <= 10 ? 1 : 0;
    }
    for (int k = 0; k < queries.size(); ++k)
        QCOMPARE(mapper.getCount(queries[k].x(), queries[k].y()), expected[k]);
    QCOMPARE(mapper.maximum(), maximum);
    // Summing every cell must give the valid points only, so no ignored point is stored in some
    // other cell.
    int total = 0;
    for (int x = 1; x <= 20; ++x)
        for (int y = 1; y <= 10; ++y)
            total += mapper.getCount(x, y);
    QCOMPARE(total, valid);
}

void tst_HeatMapper::outsideCellsAreIgnored()
{
    QImage image(20, 10, QImage::Format_ARGB32);
    GradientPalette palette(256);
    ExposedMapper mapper(&image, &palette, 3, 255);
    // increase returns the cell's new count, and 0 for a cell outside 1 ... 20 x 1 ... 10.
    QCOMPARE(mapper.increase(0, 1, 5), 0);
    QCOMPARE(mapper.increase(21, 10, 5), 0);
    QCOMPARE(mapper.increase(20, 11, 5), 0);
    QCOMPARE(mapper.increase(20, 10, 5), 5);
    QCOMPARE(mapper.getCount(20, 10), 5);
    // The maximum stays at 1.0 even though the cell now holds 5.
    QCOMPARE(mapper.maximum(), 1.0); // only addPoint raises it
}

void tst_HeatMapper::paletteLookup_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<qreal>("index");
    QTest::addColumn<QColor>("expected");
    // The colour expected for every rejected lookup.
    const QColor none(Qt::color0);
    // Width 4: pixels 0 and 1 red, 2 and 3 blue.
    QTest::newRow("entry 1 is the first pixel") << 4 << 1.0 << kRed;
    // Entries count from 1 and are truncated: 2.9 becomes entry 2, which is pixel 1 and still red.
    QTest::newRow("entry 2.9 is cut to the second pixel") << 4 << 2.9 << kRed;
    QTest::newRow("entry 3 is the third pixel") << 4 << 3.0 << kBlue;
    QTest::newRow("the last entry is the last pixel") << 4 << 4.0 << kBlue;
    QTest::newRow("one past the strip gives color0") << 4 << 5.0 << none;
    // Values between 0 and 1 count as entry 1, while 0 itself is rejected in the next row.
    QTest::newRow("entry 0.5 is cut to the first pixel") << 4 << 0.5 << kRed;
    QTest::newRow("entry 0 gives color0") << 4 << 0.0 << none;
    QTest::newRow("entry -3 gives color0") << 4 << -3.0 << none;
    QTest::newRow("an entry that is not a number gives color0") << 4 << qreal(NAN) << none;
    // Width 256, as the heat map uses it: alpha 1 ... 255 name pixels 0 ... 254.
    QTest::newRow("256 entries: entry 1 is pixel 0") << 256 << 1.0 << kRed;
    QTest::newRow("256 entries: entry 2 is pixel 1") << 256 << 2.0 << kGreen;
    QTest::newRow("256 entries: entry 254 is pixel 253") << 256 << 254.0 << kGreen;
    QTest::newRow("256 entries: entry 255 is pixel 254") << 256 << 255.0 << kBlue;
    // Entry 256 is white and lies beyond any alpha, so no painted pixel gets it.
    QTest::newRow("256 entries: entry 256 is pixel 255") << 256 << 256.0 << kWhite;
    QTest::newRow("256 entries: entry 257 gives color0") << 256 << 257.0 << none;
}

void tst_HeatMapper::paletteLookup()
{
    QFETCH(int, width);
    QFETCH(qreal, index);
    QFETCH(QColor, expected);
    GradientPalette palette(width);
    // Width 4 uses two two-pixel bands. Every other width uses the 256-entry marked ends.
    if (width == 4) {
        colourBand(palette, 4, 0, 1, kRed);
        colourBand(palette, 4, 2, 3, kBlue);
    } else {
        paintMarkedEnds(palette);
    }
    QCOMPARE(palette.getColorAt(index), expected);
}

void tst_HeatMapper::pictureFromHandMadeAlphaCanvas()
{
    // Every alpha 0 ... 255 once: pixel (i, j) of a 32 x 8 canvas holds 32 * j + i.
    QImage hand(32, 8, QImage::Format_ARGB32);
    // Alpha 32 * j + i runs from 0 to 255, so each palette entry that an alpha can name is checked
    // once.
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 32; ++i)
            hand.setPixel(i, j, qRgba(0, 0, 0, 32 * j + i));
    const int opacity = 200;
    QImage expected(32, 8, QImage::Format_ARGB32);
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 32; ++i) {
            const int alpha = 32 * j + i;
            // paintMarkedEnds makes alpha 1 red, alpha 255 blue and every alpha between them
            // green.
            const QColor colour = alpha == 1 ? kRed : alpha == 255 ? kBlue : kGreen;
            // An alpha of 0 must leave the pixel as all-zero transparent black. Any other alpha
            // keeps its full colour, with alpha capped at the opacity, so alpha 230 gives
            // 0xC800FF00.
            expected.setPixel(i, j, alpha == 0 ? 0u : rawPixel(std::min(alpha, opacity), colour));
        }
    }

    QImage image(32, 8, QImage::Format_ARGB32);
    image.fill(Qt::yellow); // redraw clears it
    GradientPalette palette(256);
    paintMarkedEnds(palette);
    HandAlphaMapper mapper(&image, &palette, opacity, hand);
    // One point gives redraw a spot to draw, and drawAlpha here puts the hand canvas in place of
    // it.
    mapper.addPoint(1, 1);
    mapper.redraw();
    // The heat map is the caller's image itself, so redraw writes straight into it.
    QCOMPARE(mapper.getHeatmap(), &image);
    QCOMPARE(image, expected);
}

void tst_HeatMapper::spotsFollowHandComputedFalloff()
{
    // Three cells: (12, 12) twice (the maximum), (18, 14) once, (40, 30) once, radius 8. The
    // picture must match the one coloured from the alpha canvas computed by hand: a linear
    // radial falloff per spot, spots laid over each other in storage order. Whether a pixel
    // within a pixel of a spot's rim belongs to the spot is the rasteriser's choice, so the hand
    // canvas has a lower and an upper value there.
    const int radius = 8;
    // Each cell comes with how many times it is added. (12, 12) twice sets the maximum to 2.
    const std::vector<std::pair<QPoint, int>> cells{{{12, 12}, 2}, {{18, 14}, 1}, {{40, 30}, 1}};
    QImage image(50, 40, QImage::Format_ARGB32);
    GradientPalette palette(256);
    // A palette running from black to white makes the colour of each pixel follow from its alpha
    // alone.
    palette.setColorAt(0, Qt::black);
    palette.setColorAt(1, Qt::white);
    // Opacity 255, so no pixel's alpha is capped.
    HeatMapper mapper(&image, &palette, radius, 255);
    for (const auto& cell : cells)
        for (int k = 0; k < cell.second; ++k)
            mapper.addPoint(cell.first.x(), cell.first.y());
    mapper.redraw();

    int painted = 0;
    for (int j = 0; j < image.height(); ++j) {
        for (int i = 0; i < image.width(); ++i) {
            // Lower and upper bounds for the pixel's alpha, built up over all spots in turn.
            double low = 0.0, high = 0.0;
            for (const auto& cell : cells) {
                // The peak is count / maximum * 255: 255 for (12, 12) and 127.5, floored to 127,
                // for the other two.
                const double spot = spotAlpha(i, j, cell.first, radius, cell.second / 2.0 * 255);
                const double d = std::hypot(i + 0.5 - cell.first.x(), j + 0.5 - cell.first.y());
                // Pixels within 1 px of the rim may or may not be drawn.
                const bool rim = std::fabs(d - radius) < 1.0;
                low = over(low, rim ? 0.0 : spot);
                // If a rim pixel is drawn, it may get up to 255 / radius = 31.875, the alpha one
                // pixel inside the rim of a spot with peak 255.
                high = over(high, rim ? std::max(spot, 255.0 / radius) : spot);
            }
            const QRgb actual = image.pixel(i, j);
            const int alpha = qAlpha(actual);
            // Transparent black where nothing is painted, else the palette entry of the alpha.
            const QColor colour = alpha == 0 ? QColor(0, 0, 0, 0) : palette.getColorAt(alpha);
            // A tolerance of 3 on either bound allows for rounding in the rasteriser and in
            // compositing. The colour channels must match exactly.
            QVERIFY2(alpha >= low - 3 && alpha <= high + 3 && qRed(actual) == colour.red()
                         && qGreen(actual) == colour.green() && qBlue(actual) == colour.blue(),
                     qPrintable(QString("pixel (%1, %2): %3 instead of alpha %4 ... %5")
                                    .arg(i)
                                    .arg(j)
                                    .arg(actual, 8, 16, QChar('0'))
                                    .arg(low)
                                    .arg(high)));
            painted += alpha != 0 ? 1 : 0;
        }
    }
    // One spot covers about 201 pixels (pi * 64), so more than 300 painted pixels shows that more
    // than one spot reached the image.
    QVERIFY(painted > 300);
    // The busiest cell's spot starts at alpha 255: its central pixels lie 0.7 px away.
    QVERIFY(qAlpha(image.pixel(11, 11)) >= 230);
}

void tst_HeatMapper::countAboveMaximumPaintsLikeMaximum()
{
    // increase does not raise the maximum: the spot is painted as opaque as a maximal one.
    QImage image(30, 30, QImage::Format_ARGB32), reference(30, 30, QImage::Format_ARGB32);
    GradientPalette palette(256);
    palette.setColorAt(0, Qt::black);
    palette.setColorAt(1, Qt::white);
    ExposedMapper mapper(&image, &palette, 10, 255);
    ExposedMapper maximal(&reference, &palette, 10, 255);
    mapper.addPoint(15, 15);
    // The cell's count becomes 41 while the maximum stays at 1.
    mapper.increase(15, 15, 40);
    maximal.addPoint(15, 15);
    mapper.redraw();
    maximal.redraw();
    QCOMPARE(mapper.maximum(), 1.0);
    // Counts above the maximum must give the same canvas as a count equal to it, not a brighter
    // one.
    QCOMPARE(mapper.alphaCanvas(), maximal.alphaCanvas());
    QCOMPARE(image, reference);
}

void tst_HeatMapper::opacityCapsEveryPixel()
{
    QImage image(30, 30, QImage::Format_ARGB32);
    GradientPalette palette(256);
    palette.setColorAt(0, Qt::black);
    palette.setColorAt(1, Qt::white);
    // Opacity 100 caps the image's alpha but not the canvas.
    ExposedMapper mapper(&image, &palette, 10, 100);
    // Two spots 2 px apart with radius 10 overlap heavily, so the canvas goes well past 100 near
    // them.
    mapper.addPoint(15, 15);
    mapper.addPoint(17, 15);
    mapper.redraw();
    for (int j = 0; j < 30; ++j) {
        for (int i = 0; i < 30; ++i) {
            const int below = qAlpha(mapper.alphaCanvas().pixel(i, j));
            // Each image pixel's alpha must be its canvas alpha, capped at 100.
            QCOMPARE(qAlpha(image.pixel(i, j)), std::min(below, 100));
        }
    }
    // Shows that the cap above was really reached, because the uncapped canvas passes 200 here.
    QVERIFY(qAlpha(mapper.alphaCanvas().pixel(15, 15)) > 200);
}

void tst_HeatMapper::transparentPixelsKeepTheImage()
{
    QImage image(30, 30, QImage::Format_ARGB32);
    image.fill(Qt::yellow);
    const QRgb yellow = image.pixel(0, 0);
    GradientPalette palette(256);
    palette.setColorAt(0, Qt::red);
    palette.setColorAt(1, Qt::red);
    ExposedMapper mapper(&image, &palette, 6, 255);
    mapper.drawAlpha(15, 15, 1, true); // one spot, coloured at once, without redraw
    for (int j = 0; j < 30; ++j) {
        for (int i = 0; i < 30; ++i) {
            const bool painted = qAlpha(mapper.alphaCanvas().pixel(i, j)) != 0;
            // A pixel may change only where the spot has nonzero canvas alpha, and must change
            // wherever it does.
            QVERIFY2(painted == (image.pixel(i, j) != yellow), qPrintable(QString("pixel (%1, %2)").arg(i).arg(j)));
        }
    }
    QVERIFY(image.pixel(15, 15) != yellow);
    // The centre of pixel (9, 9) is about 7.8 px from (15, 15), outside radius 6.
    QCOMPARE(image.pixel(9, 9), yellow); // corner of the spot's square
}

void tst_HeatMapper::nullPaletteIsIgnored()
{
    QImage image(10, 10, QImage::Format_ARGB32);
    GradientPalette red(256), blue(256);
    red.setColorAt(0, kRed);
    red.setColorAt(1, kRed);
    blue.setColorAt(0, kBlue);
    blue.setColorAt(1, kBlue);
    HeatMapper mapper(&image, &red, 4, 255);
    mapper.addPoint(5, 5);
    // A null palette is ignored, so the next redraw still uses red.
    mapper.setPalette(nullptr);
    mapper.redraw();
    // Only the colour channels are compared, with alpha left out.
    QCOMPARE(qRgb(qRed(image.pixel(5, 5)), qGreen(image.pixel(5, 5)), qBlue(image.pixel(5, 5))), kRed.rgb());
    // A palette that is not null replaces the old one for the next redraw.
    mapper.setPalette(&blue);
    mapper.redraw();
    QCOMPARE(qRgb(qRed(image.pixel(5, 5)), qGreen(image.pixel(5, 5)), qBlue(image.pixel(5, 5))), kBlue.rgb());
}

void tst_HeatMapper::imagelessMapperDoesNothing()
{
    GradientPalette palette(256);
    // A mapper with no image has no cells.
    HeatMapper mapper(nullptr, &palette, 4, 255);
    mapper.addPoint(1, 1);
    mapper.drawAlpha(1, 1, 1, true);
    mapper.redraw();
    // With no image, addPoint stores nothing, and drawAlpha and redraw paint nothing.
    QCOMPARE(mapper.getCount(1, 1), 0);
    QVERIFY(mapper.getHeatmap() == nullptr);
}

// Runs the tests without creating a QApplication. The tests use only QImage, QColor and the
// mapper.
QTEST_APPLESS_MAIN(tst_HeatMapper)
#include "tst_heatmapper.moc"
