/*
 * Writes and reads column records and column lists through QDataStream. A record goes out as the
 * serialization version, width, sign, scale, label and unit, and on reading the version decides
 * whether a unit follows. The pointer reader creates a record and fills it through the value
 * reader, and the list reader builds on the pointer reader.
 */
#include "Datalayer/VectorIndex.h"

#include "Datalayer/RecordStream.h"
#include "Helper.h"

#include <QtDebug>

namespace {

// Records of this version and older carry no unit.
constexpr qint64 kLastVersionWithoutUnit = 20161211;
// Smallest stored record: version, width, sign, scale and an empty label.
constexpr qint64 kMinRecordBytes = 8 + 1 + 1 + 8 + 4;

} // namespace

VectorIndex::VectorIndex(QString label, quint8 byteWidth, bool isSigned, double scaleFactor,
                         QString unit, qint16 precision)
    : ByteWidth(byteWidth), Signed(isSigned), ScaleFactor(scaleFactor), Label(std::move(label)),
      Unit(std::move(unit)), precision(precision)
{
}

QDataStream& operator<<(QDataStream& stream, const VectorIndex& column)
{
    stream << qint64(Helper::SerializationVersion()) << column.ByteWidth << column.Signed
           << column.ScaleFactor << column.Label << column.Unit;
    return stream;
}

QDataStream& operator<<(QDataStream& stream, const VectorIndex* column)
{
    // A null entry marks the stream WriteFailed instead of writing a record, so a list that holds
    // a null entry ends with that status.
    if (!column) {
        stream.setStatus(QDataStream::WriteFailed);
        return stream;
    }
    return stream << *column;
}

QDataStream& operator>>(QDataStream& stream, VectorIndex& column)
{
    // Fields are read into a copy, and `column` is assigned only when the stream is still Ok after
    // the last field.
    VectorIndex read = column;
    qint64 version = 0;
    if (!RecordStream::readVersion(stream, version))
        return stream;
    stream >> read.ByteWidth >> read.Signed >> read.ScaleFactor >> read.Label;
    // Example: a record of version 20161211 ends after the label, so a record created by the
    // pointer reader keeps its unit "-".
    if (version > kLastVersionWithoutUnit)
        stream >> read.Unit;
    if (stream.status() == QDataStream::Ok) {
        read.precision = -1;
        column = read;
    }
    return stream;
}

QDataStream& operator>>(QDataStream& stream, VectorIndex*& column)
{
    column = new VectorIndex(QStringLiteral(""), 0, false, 0.0, QStringLiteral("-"), -1);
    return stream >> *column;
}

QDataStream& operator<<(QDataStream& stream, const QList<VectorIndex*>& columns)
{
    stream << quint32(columns.size());
    for (const VectorIndex* column : columns)
        stream << column;
    return stream;
}

QDataStream& operator>>(QDataStream& stream, QList<VectorIndex*>& columns)
{
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return stream;
    // countFits is given 22 bytes per record (8 + 1 + 1 + 8 + 4), checked before any record is
    // created.
    if (!RecordStream::countFits(stream, count, kMinRecordBytes))
        return stream;
    QList<VectorIndex*> read;
    // The loop stops at the first failure, but the record created for the failing entry is still
    // appended, so the cleanup below deletes it too.
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        VectorIndex* column = nullptr;
        stream >> column;
        read.append(column);
    }
    if (stream.status() != QDataStream::Ok) {
        qDeleteAll(read);
        return stream;
    }
    columns = read;
    return stream;
}
