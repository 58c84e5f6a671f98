#pragma once

#include "Datalayer/Track.h"

#include <QByteArray>
#include <QString>

// Shared pieces of the track storage tests.
namespace TrackTesting {

constexpr quint64 kMeasurement = 0x5e;
constexpr quint64 kDevice = 0xabc;

// Points the program's settings at the test's settings file, clears it, switches debug output
// off (the chunk code logs every load) and selects a fresh session folder `root`/`name`.
// Returns the session base path (with a trailing "/").
QString beginSession(const QString& root, const QString& name);
// A file of tests/Datalayer/golden.
QString golden(const QString& name);
// Copies a golden file to `target` (folders made, written over), writable.
void install(const QString& goldenName, const QString& target);
QByteArray readFile(const QString& path);
// Chunk file of a track of the test measurement and device.
QString chunkFile(quint32 trackId, quint32 chunkNumber);

} // namespace TrackTesting

// A track of the test measurement and device whose chunks hold `capacity` samples, so that
// tests can walk many chunks without writing many megabytes.
class SmallChunkTrack : public Track
{
public:
    SmallChunkTrack(Track::TrackIDs id, quint32 capacity);
    // A read from disk takes the capacity from the track settings table; this sets it again.
    void setCapacity(quint32 capacity) { maxNumberOfSamplesPerChunk = capacity; }
};
