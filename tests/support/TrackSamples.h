#pragma once

#include "SimulatedSampleGenerator.h"

#include "Datalayer/Track.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

// Tracks for record parsers, and reading their samples back in the sensor's raw units.
namespace TrackSamples {
// Tracks of these ids and byte widths (made by the factory), owned by the caller.
QVector<Track*> makeTracks(const QList<QPair<Track::TrackIDs, quint8>>& idsAndWidths);
// "number=value" per sample in number order, blank-separated; a vector's columns joined by
// "/". Values are the raw integers (stored value divided by its scale).
QString describe(Track* track);
// describe() of every track that holds samples, as "index: samples", joined by "; ".
QString describeAll(const QVector<Track*>& tracks);
// Empty when the track holds exactly the expected samples: the same numbers, each column the
// raw value times the column's scale; otherwise the first difference.
QString mismatch(Track* track, const QVector<SimulatedSample>& expected);
} // namespace TrackSamples
