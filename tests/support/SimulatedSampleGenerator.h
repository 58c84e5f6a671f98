#pragma once

#include <QByteArray>
#include <QVector>

#include <functional>

// One expected sample: its sample number and the raw column values.
struct SimulatedSample
{
    quint32 number = 0;
    QVector<qint64> values;
};

// Deterministic sample values of the simulated sensor: the value of a track at a sample
// number is a fixed function of both, so a test can recompute what the sensor recorded.
// A sample of `width` bytes is split into big-endian columns (one column for the scalar
// widths 1, 2, 4, 5 and 8; else 4-byte or 2-byte columns, e.g. 6 = three 2-byte axes,
// 16 = a four-part quaternion). Values are never negative and fit the signed range of their
// column, so they read the same whether the host takes the track as signed or not.
class SimulatedSampleGenerator
{
public:
    // A signal of its own in place of the pattern (values may then be negative; bytes() writes
    // them in two's complement); an empty function brings the pattern back. For one process
    // at a time, set before any sampling runs.
    using Source = std::function<qint64(quint16 trackId, quint32 sampleNumber, int column)>;
    static void setSource(Source source);

    static int columnWidth(int width);
    static int columnCount(int width);
    static qint64 value(quint16 trackId, quint32 sampleNumber, int column, int columnWidth);
    static QVector<qint64> values(quint16 trackId, quint32 sampleNumber, int width);
    static QByteArray bytes(quint16 trackId, quint32 sampleNumber, int width);
};
