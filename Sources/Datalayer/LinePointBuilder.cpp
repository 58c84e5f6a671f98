#include "Datalayer/LinePointBuilder.h"

#include <algorithm>

double LinePointBuilder::x(qint64 sampleNumber) const
{
    if (!timeAxis)
        return double(sampleNumber);
    return double(startMs + sampleNumber * 1000 / std::max<qint64>(rate, 1));
}

QVector<QPointF> LinePointBuilder::build(const QList<quint32>& sampleNumbers, const QList<double>& values) const
{
    QVector<QPointF> points;
    const qint64 count = std::min(sampleNumbers.size(), values.size());
    if (count == 0)
        return points;
    const qint64 stride = std::max<quint32>(step, 1);
    const bool gaps = gapAfterSecs != 0;
    // In 64 bits, so that a long threshold at a high rate does not wrap to a short one.
    const quint64 threshold = quint64(gapAfterSecs) * rate;
    // Sample-number differences are 32-bit and taken from the lower number to the higher.
    auto isGap = [threshold](quint32 from, quint32 to) { return quint64(quint32(to - from)) > threshold; };
    const double gapY = gapValue;

    const quint32 leftN = leftNeighbour.found ? leftNeighbour.sampleNumber : 0;
    const quint32 rightN = rightNeighbour.found ? rightNeighbour.sampleNumber : 0;
    QPointF leftPoint;
    QPointF rightPoint;
    if (leftNeighbour.found)
        leftPoint = QPointF(x(leftN), leftNeighbour.value);
    if (rightNeighbour.found)
        rightPoint = QPointF(x(rightN), rightNeighbour.value);
    const bool gapBeforeFirst = gaps && isGap(leftN, sampleNumbers.at(0));
    if (gapBeforeFirst)
        leftPoint = QPointF(x(left), gapY);

    // Gap marks are rare; they grow the vector when they come.
    points.reserve(int((count - 1) / stride + 1) + 2);
    // A point at (0, 0) stands for "no neighbour" and is never drawn.
    if (!leftPoint.isNull())
        points.append(leftPoint);
    const qint64 last = count - 1;
    for (qint64 i = 0; i < count; i += stride) {
        const quint32 n = sampleNumbers.at(int(i));
        const double xi = x(n);
        if (gaps && (i == 0 ? gapBeforeFirst : isGap(sampleNumbers.at(int(i - 1)), n)))
            points.append(QPointF(xi - 1, gapY));
        points.append(QPointF(xi, values.at(int(i))));
        if (!gaps)
            continue;
        if (i == last) {
            // Without a sample beyond the window the data end here: that is no gap.
            if (rightNeighbour.found && isGap(n, rightN)) {
                rightPoint = QPointF(x(right), gapY);
                points.append(QPointF(xi + 1, gapY));
            }
        } else if (isGap(n, sampleNumbers.at(int(i + 1)))) {
            points.append(QPointF(xi + 1, gapY));
        }
    }
    if (!rightPoint.isNull())
        points.append(rightPoint);
    return points;
}
