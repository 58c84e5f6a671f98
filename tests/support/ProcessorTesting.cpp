/*
 * Builds tracks into a measurement's per-device track lists for processor tests and reads them
 * back. A track is made either with a given chunk capacity or by the factory, filled sample by
 * sample, then saved and released. describe turns a track's samples into text a test can compare.
 */
#include "ProcessorTesting.h"

#include "CorvenFactory.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "TrackTesting.h"

#include <QStringList>

namespace ProcessorTesting {

namespace {

Track* addTrack(Measurement* measurement, quint64 serial, Track::TrackIDs id, quint32 chunkCapacity)
{
    // A capacity of 0 takes the factory's track for the id; any other value makes a
    // SmallChunkTrack of that capacity.
    Track* track = chunkCapacity > 0 ? new SmallChunkTrack(id, chunkCapacity) : CorvenFactory::constructTrackFromID(id);
    // The track is handed to the device's list, and what AddTrack returns is passed on to the
    // caller.
    return measurement->getTrackList(serial)->AddTrack(track, true);
}

} // namespace

Track* addInputTrack(Measurement* measurement, quint64 device, Track::TrackIDs id, quint32 chunkCapacity,
                     const Samples& samples)
{
    Track* track = addTrack(measurement, device, id, chunkCapacity);
    for (const auto& sample : samples)
        track->addScalarSample(sample.first, sample.second);
    // Saved and released after filling, as a processor finds a track after an upload.
    track->saveAndReleaseData();
    return track;
}

Track* addScalarTrack(Measurement* measurement, quint64 serial, Track::TrackIDs id, const QList<quint32>& numbers,
                      const QList<double>& values, quint32 chunkCapacity)
{
    Samples samples;
    // Numbers and values pair by index; values needs at least as many entries as numbers, and
    // extra values are ignored.
    for (int i = 0; i < numbers.size(); ++i)
        samples << qMakePair(numbers.at(i), values.at(i));
    return addInputTrack(measurement, serial, id, chunkCapacity, samples);
}

Track* addVectorTrack(Measurement* measurement, quint64 serial, Track::TrackIDs id, const QList<quint32>& numbers,
                      const QList<QList<double>>& values, quint32 chunkCapacity)
{
    Track* track = addTrack(measurement, serial, id, chunkCapacity);
    for (int i = 0; i < numbers.size(); ++i)
        track->AddVectorSample(numbers.at(i), values.at(i));
    track->saveAndReleaseData();
    return track;
}

Track* track(Measurement* measurement, quint64 serial, Track::TrackIDs id)
{
    TrackList* list = measurement->getTrackListConst(serial);
    // Null when the device has no track list.
    return list ? list->getTrackById(quint16(id), false) : nullptr;
}

QString describe(Track* track)
{
    if (!track)
        return QStringLiteral("<none>");
    QStringList samples;
    if (track->getType() == Vector) {
        const auto pairs = track->getVectorSamplePairs();
        // pairs.first holds the sample numbers, pairs.second the values at the same index; sample
        // 3 with values 1 and 2.5 becomes "3=1/2.5".
        for (int i = 0; i < pairs.first.size(); ++i) {
            QStringList columns;
            for (double v : pairs.second.at(i))
                columns << QString::number(v, 'g', 6);
            samples << QString::number(pairs.first.at(i)) + QLatin1Char('=') + columns.join(QLatin1Char('/'));
        }
    } else {
        const auto pairs = track->getScalarSamplePairs();
        for (int i = 0; i < pairs.first.size(); ++i)
            samples << QString::number(pairs.first.at(i)) + QLatin1Char('=')
                    + QString::number(pairs.second.at(i), 'g', 6);
    }
    return samples.join(QLatin1Char(' '));
}

int pinnedChunks(Track* track)
{
    int pinned = 0;
    for (TrackChunk* chunk : track->getTrackChunks())
        pinned += chunk->getUsageCount() > 0 ? 1 : 0;
    return pinned;
}

} // namespace ProcessorTesting
