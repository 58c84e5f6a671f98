#pragma once

#include "Datalayer/Track.h"

#include <QList>
#include <QString>

class Measurement;

// Tracks of a measurement as a processor finds them after an upload.
namespace ProcessorTesting {

// Adds a track of the id to the device's list holding these samples, saved and released.
// A chunk capacity of 0 keeps the track's own; a small one spreads the samples over many chunks.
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
