#pragma once

#include <QList>
#include <QPointF>
#include <QVector>

#include <vector>

// Turns the samples of one window of a track into the points of a line series: every n-th
// sample, the neighbour samples just beyond the window's edges and, with gap handling, a drop
// to a fixed value wherever consecutive samples lie too far apart. Plain computation, run on
// pool threads.
class LinePointBuilder
{
public:
    // Stored samples read in place: `count` ascending pairs. A sparse run (a thinned read)
    // stands for `count` samples of which only those at the ascending positions
    // `positions[0 .. known)` are at hand, in `numbers` and `values`; they must cover
    // positionsNeeded() of the whole walk.
    struct Run
    {
        const quint32* numbers = nullptr;
        const double* values = nullptr;
        int count = 0;
        const qint64* positions = nullptr;
        int known = 0;
    };

    struct Neighbour
    {
        bool found = false;
        quint32 sampleNumber = 0;
        double value = 0.0;
    };

    // The window [left, right] in sample numbers; left may be negative.
    qint64 left = 0;
    qint64 right = 0;
    // x in milliseconds since the epoch: start + sample number * 1000 / rate (truncated).
    bool timeAxis = false;
    qint64 startMs = 0;
    quint16 rate = 1;
    Neighbour leftNeighbour;
    Neighbour rightNeighbour;
    // Gap handling is on when gapAfterSecs is not 0; a gap is a step between sample numbers
    // greater than gapAfterSecs * rate samples.
    quint32 gapAfterSecs = 0;
    double gapValue = 0.0;
    // Takes the samples at indices 0, step, 2 * step, ...
    quint32 step = 1;

    double x(qint64 sampleNumber) const;
    // The positions among `count` samples that a build reads: every step-th one and, with gap
    // handling, the samples just before and after each of them. Ascending, each once.
    std::vector<qint64> positionsNeeded(qint64 count) const;
    // Ascending sample numbers with their values (pairs beyond the shorter list are ignored).
    QVector<QPointF> build(const QList<quint32>& sampleNumbers, const QList<double>& values) const;
    // The same over consecutive runs of samples, read in place.
    QVector<QPointF> build(const QVector<Run>& runs) const;

private:
    template <class Source>
    QVector<QPointF> buildFrom(Source& source) const;
};
