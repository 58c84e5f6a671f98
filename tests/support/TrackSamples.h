#pragma once

#include "SimulatedSampleGenerator.h"

#include <QString>
#include <QVector>

class Track;

// Reading a track's samples back in the sensor's raw units.
namespace TrackSamples {
// "number=value" per sample in number order, blank-separated; a vector's columns joined by
// "/". Values are the raw integers (stored value divided by its scale).
QString describe(Track* track);
// Empty when the track holds exactly the expected samples: the same numbers, each column the
// raw value times the column's scale; otherwise the first difference.
QString mismatch(Track* track, const QVector<SimulatedSample>& expected);
} // namespace TrackSamples
