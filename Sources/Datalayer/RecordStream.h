#pragma once

#include <QDataStream>
#include <QVariant>
#include <QVariantMap>

// Checks that every reader of a stored record uses, so that a damaged or hostile file ends
// in a stream error instead of a wrong object or a huge allocation.
namespace RecordStream {

// The versions a reader understands: positive and not above the program's own.
bool isKnownVersion(qint64 version);
// Reads the 64-bit version that begins every record; an unknown one marks the stream corrupt.
bool readVersion(QDataStream& stream, qint64& version);
// True when `count` elements of at least `minBytesEach` bytes can still follow in the
// stream's device; otherwise marks the stream corrupt. Call it before allocating by a count.
bool countFits(QDataStream& stream, quint64 count, qint64 minBytesEach);
// Read a variant or a variant map as Qt writes them (attribute maps, tag samples), with every
// stored count checked first and the nesting bounded; values of other than Qt's core types
// mark the stream corrupt. Qt's own readers reserve memory by a stored count.
bool readVariant(QDataStream& stream, QVariant& value);
bool readVariantMap(QDataStream& stream, QVariantMap& map);

} // namespace RecordStream
