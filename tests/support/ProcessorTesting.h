#pragma once

#include "Datalayer/Track.h"

#include <QList>
#include <QPair>
#include <QString>

class Measurement;

// Tracks of a measurement as a processor finds them after an upload.
namespace ProcessorTesting {
using Samples = QList<QPair<quint32, double>>;

// Puts a saved scalar track of the id with these samples into the device's list, in chunks of
// `chunkCapacity` samples, so that a step walks several chunks.
Track* addInputTrack(Measurement* measurement, quint64 device, Track::TrackIDs id, quint32 chunkCapacity,
                     const Samples& samples);

// The same from sample numbers and values. A chunk capacity of 0 keeps the track's own.
Track* addScalarTrack(Measurement* measurement, quint64 serial, Track::TrackIDs id, const QList<quint32>& numbers,
                      const QList<double>& values, quint32 chunkCapacity = 0);
Track* addVectorTrack(Measurement* measurement, quint64 serial, Track::TrackIDs id, const QList<quint32>& numbers,
                      const QList<QList<double>>& values, quint32 chunkCapacity = 0);
// The device's track of the id, or null.
Track* track(Measurement* measurement, quint64 serial, Track::TrackIDs id);
// "number=value" per sample, blank-separated, values with up to 6 significant digits; a
// vector's columns joined by "/". "<none>" for a missing track.
QString describe(Track* track);
// Chunks of the track still pinned by a data request.
int pinnedChunks(Track* track);

} // namespace ProcessorTesting
