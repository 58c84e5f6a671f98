/*
 * Reads a track's samples as sample numbers plus one list of column values per sample, for vector
 * and scalar tracks alike. describe() turns stored values back into raw integers by dividing by
 * each column's scale. mismatch() multiplies the expected raw values by the scale and compares
 * them.
 */
#include "TrackSamples.h"

#include "CorvenFactory.h"
#include "Datalayer/VectorIndex.h"

#include <cmath>

namespace {
// One scale per vector column, in column order; any other track type has a single scale.
QVector<double> scales(Track* track)
{
    QVector<double> out;
    if (track->getType() == Vector) {
        for (const VectorIndex* column : track->getVectorIndices())
            out.append(column->ScaleFactor);
    } else {
        out.append(track->getScaleFactor());
    }
    return out;
}

// Numbers and column values of every sample.
void samples(Track* track, QList<quint32>* numbers, QList<QList<double>>* values)
{
    if (track->getType() == Vector) {
        const auto pairs = track->getVectorSamplePairs();
        *numbers = pairs.first;
        *values = pairs.second;
        return;
    }
    // Scalar values are wrapped as one-column lists so callers treat both kinds the same. They are
    // appended, so `values` is expected to start empty.
    const auto pairs = track->getScalarSamplePairs();
    *numbers = pairs.first;
    for (double v : pairs.second)
        values->append(QList<double>{v});
}
} // namespace

namespace TrackSamples {

// The width of each pair is set on the new track right after the factory makes it.
QVector<Track*> makeTracks(const QList<QPair<Track::TrackIDs, quint8>>& idsAndWidths)
{
    QVector<Track*> tracks;
    for (const auto& id : idsAndWidths) {
        Track* t = CorvenFactory::constructTrackFromID(id.first);
        t->setTrackWidth(id.second);
        tracks.append(t);
    }
    return tracks;
}

QString describe(Track* track)
{
    QList<quint32> numbers;
    QList<QList<double>> values;
    samples(track, &numbers, &values);
    const QVector<double> scale = scales(track);
    QStringList out;
    for (int i = 0; i < numbers.size(); ++i) {
        QStringList columns;
        for (int c = 0; c < values.at(i).size(); ++c) {
            // A missing or zero scale counts as 1, which avoids division by zero. For example,
            // stored 12.5 with scale 0.5 gives 25; llround rounds halves away from zero.
            const double s = c < scale.size() && scale.at(c) != 0 ? scale.at(c) : 1.0;
            columns << QString::number(std::llround(values.at(i).at(c) / s));
        }
        out << QStringLiteral("%1=%2").arg(numbers.at(i)).arg(columns.join(QLatin1Char('/')));
    }
    return out.join(QLatin1Char(' '));
}

QString describeAll(const QVector<Track*>& tracks)
{
    QStringList out;
    for (int i = 0; i < tracks.size(); ++i) {
        const QString samples = describe(tracks.at(i));
        // Tracks without samples are left out but keep their index, e.g. "0: 1=5; 2: 3=7".
        if (!samples.isEmpty())
            out << QStringLiteral("%1: %2").arg(i).arg(samples);
    }
    return out.join(QStringLiteral("; "));
}

QString mismatch(Track* track, const QVector<SimulatedSample>& expected)
{
    QList<quint32> numbers;
    QList<QList<double>> values;
    samples(track, &numbers, &values);
    const QVector<double> scale = scales(track);
    if (numbers.size() != expected.size())
        return QStringLiteral("track %1: %2 samples, expected %3")
            .arg(track->getTrackId()).arg(numbers.size()).arg(expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const SimulatedSample& e = expected.at(i);
        if (numbers.at(i) != e.number)
            return QStringLiteral("track %1: sample %2 has number %3, expected %4")
                .arg(track->getTrackId()).arg(i).arg(numbers.at(i)).arg(e.number);
        // The column count must agree with both the stored values and the scales, or the scale
        // lookup below could run out of range.
        if (values.at(i).size() != e.values.size() || scale.size() != e.values.size())
            return QStringLiteral("track %1: sample %2 has %3 columns, expected %4")
                .arg(track->getTrackId()).arg(e.number).arg(values.at(i).size()).arg(e.values.size());
        for (int c = 0; c < e.values.size(); ++c) {
            // Compared with == and no tolerance.
            if (values.at(i).at(c) != double(e.values.at(c)) * scale.at(c))
                return QStringLiteral("track %1: sample %2 column %3 is %4, expected raw %5")
                    .arg(track->getTrackId()).arg(e.number).arg(c).arg(values.at(i).at(c))
                    .arg(e.values.at(c));
        }
    }
    return QString();
}

} // namespace TrackSamples
