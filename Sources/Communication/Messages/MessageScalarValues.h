#pragma once

#include <QByteArray>
#include <QtEndian>

// Batch form of Message::parseScalarValue for the samples of one track: the width and sign are
// looked at once per batch, not per field, and each field is read with a fixed-width load.
namespace MessageScalarValues {

template <int Width>
quint64 readField(const quint8* p)
{
    if constexpr (Width == 1)
        return p[0];
    else if constexpr (Width == 2)
        return qFromBigEndian<quint16>(p);
    else if constexpr (Width == 4)
        return qFromBigEndian<quint32>(p);
    else if constexpr (Width == 5)
        return quint64(p[0]) << 32 | qFromBigEndian<quint32>(p + 1);
    else
        return qFromBigEndian<quint64>(p);
}

template <int Width, bool Signed, typename Sink>
void parseRun(double scale, const QByteArray& data, quint64* offsets, int count, Sink& sink)
{
    const auto* bytes = reinterpret_cast<const quint8*>(data.constData());
    const quint64 size = quint64(data.size());
    for (int i = 0; i < count; ++i) {
        const quint64 at = offsets[i];
        if (at > size || size - at < quint64(Width))
            continue;
        const quint64 raw = readField<Width>(bytes + at);
        offsets[i] = at + quint64(Width);
        if constexpr (Signed) {
            constexpr int unused = 64 - 8 * Width; // sign-extend from the field's top bit
            sink(i, double(qint64(raw << unused) >> unused) * scale);
        } else {
            sink(i, double(raw) * scale);
        }
    }
}

template <int Width, typename Sink>
void parseWidth(bool isSigned, double scale, const QByteArray& data, quint64* offsets, int count, Sink& sink)
{
    if (isSigned)
        parseRun<Width, true>(scale, data, offsets, count, sink);
    else
        parseRun<Width, false>(scale, data, offsets, count, sink);
}

// Reads count big-endian integers of one width (1, 2, 4, 5 or 8 bytes) and sign, the i-th at
// data[offsets[i]], as Message::parseScalarValue does: sink(i, value) for each field that fits,
// with offsets[i] moved past it; a field that does not fit is left out and its offset left
// alone. False, and no call, for another width.
template <typename Sink>
bool parseScalarValues(quint8 width, bool isSigned, double scale, const QByteArray& data, quint64* offsets,
                       int count, Sink&& sink)
{
    switch (width) {
    case 1: parseWidth<1>(isSigned, scale, data, offsets, count, sink); return true;
    case 2: parseWidth<2>(isSigned, scale, data, offsets, count, sink); return true;
    case 4: parseWidth<4>(isSigned, scale, data, offsets, count, sink); return true;
    case 5: parseWidth<5>(isSigned, scale, data, offsets, count, sink); return true;
    case 8: parseWidth<8>(isSigned, scale, data, offsets, count, sink); return true;
    default: return false;
    }
}

} // namespace MessageScalarValues
