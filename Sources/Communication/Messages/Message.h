#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Base of the device commands. So far it holds the readers of big-endian fields that reply
// data, flash structures and track samples are decoded with; they need no message object.
//
// Every reader takes the data, a read position and an optional success flag. When the data
// hold the whole field, the flag becomes true, the position moves past the field and the value
// is returned; otherwise the flag becomes false, the position stays and the result is 0.
class Message : public QObject
{
    Q_OBJECT
public:
    static quint8 parseUInt8(const QByteArray& data, quint64& index, bool* ok = nullptr);
    static quint16 parseUInt16(const QByteArray& data, quint64& index, bool* ok = nullptr);
    static quint32 parseUInt32(const QByteArray& data, quint64& index, bool* ok = nullptr);
    // Five bytes, as an unsigned 40-bit number.
    static quint64 parseUnsigned5Bytes(const QByteArray& data, quint64& index, bool* ok = nullptr);
    static quint64 parseUInt64(const QByteArray& data, quint64& index, bool* ok = nullptr);

    // One integer of 1, 2, 4, 5 or 8 bytes times `scale`. Signed values are two's complement of
    // their width (for 5 bytes, bit 39 is the sign). Any other width gives 0 and leaves the
    // position and the flag as they were.
    static double parseScalarValue(quint8 byteWidth, bool isSigned, double scale,
                                   const QByteArray& data, quint64& index, bool* ok = nullptr);
};
