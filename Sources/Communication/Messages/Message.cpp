#include "Communication/Messages/Message.h"

namespace {

// Reads `width` bytes, most significant first, into the low bits of the result.
quint64 readBigEndian(const QByteArray& data, quint64& index, int width, bool* ok)
{
    const quint64 size = quint64(data.size());
    if (index > size || size - index < quint64(width)) {
        if (ok)
            *ok = false;
        return 0;
    }
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData()) + index;
    quint64 value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | bytes[i];
    index += quint64(width);
    if (ok)
        *ok = true;
    return value;
}

// Two's complement of a `bits` wide field held in the low bits of `raw`.
qint64 signExtend(quint64 raw, int bits)
{
    const quint64 sign = quint64(1) << (bits - 1);
    return qint64((raw ^ sign) - sign);
}

} // namespace

quint8 Message::parseUInt8(const QByteArray& data, quint64& index, bool* ok)
{
    return quint8(readBigEndian(data, index, 1, ok));
}

quint16 Message::parseUInt16(const QByteArray& data, quint64& index, bool* ok)
{
    return quint16(readBigEndian(data, index, 2, ok));
}

quint32 Message::parseUInt32(const QByteArray& data, quint64& index, bool* ok)
{
    return quint32(readBigEndian(data, index, 4, ok));
}

quint64 Message::parseUnsigned5Bytes(const QByteArray& data, quint64& index, bool* ok)
{
    return readBigEndian(data, index, 5, ok);
}

quint64 Message::parseUInt64(const QByteArray& data, quint64& index, bool* ok)
{
    return readBigEndian(data, index, 8, ok);
}

double Message::parseScalarValue(quint8 byteWidth, bool isSigned, double scale,
                                 const QByteArray& data, quint64& index, bool* ok)
{
    quint64 raw = 0;
    switch (byteWidth) {
    case 1: raw = parseUInt8(data, index, ok); break;
    case 2: raw = parseUInt16(data, index, ok); break;
    case 4: raw = parseUInt32(data, index, ok); break;
    case 5: raw = parseUnsigned5Bytes(data, index, ok); break;
    case 8: raw = parseUInt64(data, index, ok); break;
    default: return scale * 0.0;
    }
    if (!isSigned)
        return double(raw) * scale;
    return double(signExtend(raw, byteWidth * 8)) * scale;
}
