#include "Datalayer/LinePointBuilder.h"

#include <algorithm>

namespace {

// The samples of two lists.
struct ListSource
{
    const QList<quint32>& numbers;
    const QList<double>& values;
    qint64 size() const { return std::min(numbers.size(), values.size()); }
    quint32 number(qint64 i) { return numbers.at(int(i)); }
    double value(qint64 i) { return values.at(int(i)); }
};

// The samples of consecutive runs, read by an index over all of them. The walk goes forward,
// with a look one sample back or ahead, so the run of the last index is tried first.
struct RunSource
{
    const QVector<LinePointBuilder::Run>& runs;
    qint64 total = 0;
    int run = 0;
    qint64 runStart = 0;

    explicit RunSource(const QVector<LinePointBuilder::Run>& runs) : runs(runs)
    {
        for (const LinePointBuilder::Run& r : runs)
            total += r.count;
    }
    qint64 size() const { return total; }
    qint64 offset(qint64 i)
    {
        while (i < runStart) {
            --run;
            runStart -= runs.at(run).count;
        }
        while (i >= runStart + runs.at(run).count) {
            runStart += runs.at(run).count;
            ++run;
        }
        return i - runStart;
    }
    // Where the sample at `i` is kept in its run's arrays.
    qint64 slot(qint64 i)
    {
        const qint64 k = offset(i);
        const LinePointBuilder::Run& r = runs.at(run);
        if (!r.positions)
            return k;
        const qint64* end = r.positions + r.known;
        const qint64* at = std::lower_bound(r.positions, end, k);
        // The reader provides every position the walk needs; anything else is a fault.
        Q_ASSERT(at != end && *at == k);
        return at != end ? at - r.positions : 0;
    }
    quint32 number(qint64 i)
    {
        const qint64 k = slot(i);
        return runs.at(run).numbers[k];
    }
    double value(qint64 i)
    {
        const qint64 k = slot(i);
        return runs.at(run).values[k];
    }
};

} // namespace

double LinePointBuilder::x(qint64 sampleNumber) const
{
    if (!timeAxis)
        return double(sampleNumber);
    return double(startMs + sampleNumber * 1000 / std::max<qint64>(rate, 1));
}

std::vector<qint64> LinePointBuilder::positionsNeeded(qint64 count) const
{
    std::vector<qint64> positions;
    if (count <= 0)
        return positions;
    const qint64 stride = std::max<quint32>(step, 1);
    const bool gaps = gapAfterSecs != 0;
    positions.reserve(size_t((count - 1) / stride + 1) * (gaps ? 3 : 1));
    for (qint64 i = 0; i < count; i += stride) {
        if (gaps && i > 0 && (positions.empty() || positions.back() < i - 1))
            positions.push_back(i - 1);
        if (positions.empty() || positions.back() < i)
            positions.push_back(i);
        if (gaps && i + 1 < count)
            positions.push_back(i + 1);
    }
    return positions;
}

QVector<QPointF> LinePointBuilder::build(const QList<quint32>& sampleNumbers, const QList<double>& values) const
{
    ListSource source{sampleNumbers, values};
    return buildFrom(source);
}

QVector<QPointF> LinePointBuilder::build(const QVector<LinePointBuilder::Run>& runs) const
{
    RunSource source(runs);
    return buildFrom(source);
}

template <class Source>
QVector<QPointF> LinePointBuilder::buildFrom(Source& source) const
{
    QVector<QPointF> points;
    const qint64 count = source.size();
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
    const bool gapBeforeFirst = gaps && isGap(leftN, source.number(0));
    if (gapBeforeFirst)
        leftPoint = QPointF(x(left), gapY);

    const qint64 drawn = (count - 1) / stride + 1;
    if (!gaps) {
        // The usual case: the size is known, so the points are written in place.
        const bool withLeft = !leftPoint.isNull();
        const bool withRight = !rightPoint.isNull();
        points.resize(int(drawn + (withLeft ? 1 : 0) + (withRight ? 1 : 0)));
        QPointF* out = points.data();
        // A point at (0, 0) stands for "no neighbour" and is never drawn.
        if (withLeft)
            *out++ = leftPoint;
        for (qint64 i = 0; i < count; i += stride)
            *out++ = QPointF(x(source.number(i)), source.value(i));
        if (withRight)
            *out = rightPoint;
        return points;
    }

    // Gap marks are rare; they grow the vector when they come.
    points.reserve(int(drawn) + 2);
    if (!leftPoint.isNull())
        points.append(leftPoint);
    const qint64 last = count - 1;
    for (qint64 i = 0; i < count; i += stride) {
        const quint32 n = source.number(i);
        const double xi = x(n);
        if (i == 0 ? gapBeforeFirst : isGap(source.number(i - 1), n))
            points.append(QPointF(xi - 1, gapY));
        points.append(QPointF(xi, source.value(i)));
        if (i == last) {
            // Without a sample beyond the window the data end here: that is no gap.
            if (rightNeighbour.found && isGap(n, rightN)) {
                rightPoint = QPointF(x(right), gapY);
                points.append(QPointF(xi + 1, gapY));
            }
        } else if (isGap(n, source.number(i + 1))) {
            points.append(QPointF(xi + 1, gapY));
        }
    }
    if (!rightPoint.isNull())
        points.append(rightPoint);
    return points;
}
