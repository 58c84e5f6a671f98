#pragma once

#include "Communication/Messages/Message.h"
#include "Helper.h"

#include <QByteArray>

// Bytes of the sensor's flash structures, built by hand for tests of their parsers.
namespace FlashBytes {

inline QByteArray be(quint64 value, int width)
{
    QByteArray out;
    for (int i = width - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// CRC-16/ARC of the bytes, high byte first.
inline QByteArray crcOf(const QByteArray& bytes)
{
    return be(Helper::CRC16(bytes.constData(), 0, quint16(bytes.size())), 2);
}

// One sample record: flags, their CRC, the sample number and the samples; `withCrc` adds the
// record CRC of newer firmware.
inline QByteArray record(quint16 flags, quint32 number, const QByteArray& samples, bool withCrc)
{
    QByteArray out = be(flags, 2);
    out += crcOf(out);
    const QByteArray counted = be(number, 4) + samples;
    out += counted;
    if (withCrc)
        out += crcOf(counted);
    return out;
}

// A "<SndFlashPage>" reply frame.
inline QByteArray pageReply(quint8 number, const QByteArray& data)
{
    return Message::kStartStreamToken + char(number) + "<SndFlashPage>" + data
           + Message::kEndStreamToken;
}

} // namespace FlashBytes
