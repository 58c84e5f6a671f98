/*
 * Checks how ImageItem paints its picture through a QPainter. A red picture of known size is
 * painted onto a transparent canvas the size of the item, and chosen pixels are then checked for
 * red or for full transparency. Two further tests check that writing the image property emits no
 * imageChanged, and that a new item already holds a 100x100 picture that paints.
 */
#include "Datalayer/ImageItem.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

// The painted picture item: scaled to the item's height, centred, never pushed off the top or
// left edge.
class tst_ImageItem : public QObject
{
    Q_OBJECT
private slots:
    void paintsScaledToHeightAndCentred_data();
    void paintsScaledToHeightAndCentred();
    void setImageAnnouncesNothing();
    void startsWithTheLogo();
};

void tst_ImageItem::paintsScaledToHeightAndCentred_data()
{
    QTest::addColumn<QSize>("itemSize");
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QList<QPoint>>("red");
    QTest::addColumn<QList<QPoint>>("clear");

    // 10x20 becomes 20x40, its centre (9, 19) on the item's centre (50, 20): columns 41 to 60.
    QTest::newRow("narrow picture in a wide item")
        << QSize(100, 40) << QSize(10, 20) << QList<QPoint>{{41, 20}, {60, 20}, {50, 39}}
        << QList<QPoint>{{40, 20}, {61, 20}, {50, 0}};
    // 100x10 becomes 160x40 and would start left of the item: it starts at column 0.
    QTest::newRow("wide picture starts at the left edge")
        << QSize(10, 40) << QSize(100, 10) << QList<QPoint>{{0, 20}, {9, 20}} << QList<QPoint>{{5, 0}};
    // With zero height nothing can be checked, so this row passes as long as paint returns.
    QTest::newRow("no height draws nothing") << QSize(10, 0) << QSize(10, 10) << QList<QPoint>() << QList<QPoint>();
}

void tst_ImageItem::paintsScaledToHeightAndCentred()
{
    QFETCH(QSize, itemSize);
    QFETCH(QSize, imageSize);
    QFETCH(QList<QPoint>, red);
    QFETCH(QList<QPoint>, clear);

    ImageItem item;
    item.setSize(itemSize);
    QImage picture(imageSize, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    item.setImage(picture);
    // expandedTo keeps the canvas at least 1x1, so the zero-height row still gets an image that
    // the QPainter can open.
    QImage canvas(itemSize.expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    item.paint(&painter);
    painter.end();
    for (const QPoint& p : red)
        QCOMPARE(canvas.pixelColor(p), QColor(Qt::red));
    // Clear points are checked only by alpha: the canvas starts fully transparent, so any paint
    // there would raise the alpha.
    for (const QPoint& p : clear)
        QCOMPARE(canvas.pixelColor(p).alpha(), 0);
}

void tst_ImageItem::setImageAnnouncesNothing()
{
    ImageItem item;
    QSignalSpy changed(&item, &ImageItem::imageChanged);
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    // setProperty returns true only for a declared property; the spy then shows the write took
    // effect without the notify signal.
    QVERIFY(item.setProperty("image", picture));
    QCOMPARE(item.image(), picture);
    QCOMPARE(changed.count(), 0);
}

void tst_ImageItem::startsWithTheLogo()
{
    ImageItem item;
    QCOMPARE(item.image().size(), QSize(100, 100));
    item.setSize(QSizeF(50, 50));
    QImage canvas(50, 50, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    item.paint(&painter);
    painter.end();
    // The centre of a 50x50 item lies inside the scaled default picture, so a nonzero alpha there
    // shows it was drawn.
    QVERIFY(canvas.pixelColor(25, 25).alpha() > 0);
}

QTEST_MAIN(tst_ImageItem)
#include "tst_imageitem.moc"
