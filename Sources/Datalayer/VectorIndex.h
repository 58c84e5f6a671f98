#pragma once

#include <QDataStream>
#include <QList>
#include <QString>

// One column of a vector track: how its raw value sits in device data (width, sign, scale)
// and how it is shown (label, unit, decimals). Records are kept by pointer; a column list
// belongs to one track or one settings record at a time.
class VectorIndex
{
public:
    VectorIndex(QString label, quint8 byteWidth, bool isSigned, double scaleFactor, QString unit,
                qint16 precision);

    quint8 ByteWidth;
    bool Signed;
    double ScaleFactor;
    QString Label;
    QString Unit;
    // Display decimals, -1 for no preference; not stored.
    qint16 precision;
};

QDataStream& operator<<(QDataStream& stream, const VectorIndex& column);
QDataStream& operator<<(QDataStream& stream, const VectorIndex* column);
// Reads one record. A damaged record leaves `column` unchanged; a record without unit
// (version 20161211 or older) keeps the unit `column` had. Precision becomes -1.
QDataStream& operator>>(QDataStream& stream, VectorIndex& column);
// Creates a new record (label "", unsigned, scale 0, unit "-") and reads into it.
QDataStream& operator>>(QDataStream& stream, VectorIndex*& column);
// A column list: a 32-bit count, then the records. Reading creates one new record per entry
// and replaces the list's pointers (the caller keeps owning the old records); on damage the
// new records are deleted and the list stays as it was.
QDataStream& operator<<(QDataStream& stream, const QList<VectorIndex*>& columns);
QDataStream& operator>>(QDataStream& stream, QList<VectorIndex*>& columns);
