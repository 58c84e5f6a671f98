#pragma once

#include "Datalayer/Track.h"

#include <QList>
#include <QPair>

class Measurement;

namespace ProcessorTesting {
using Samples = QList<QPair<quint32, double>>;

// Puts a saved scalar track of the id with these samples into the device's list, in chunks of
// `chunkCapacity` samples, so that a step walks several chunks.
Track* addInputTrack(Measurement* measurement, quint64 device, Track::TrackIDs id, quint32 chunkCapacity,
                     const Samples& samples);
} // namespace ProcessorTesting
