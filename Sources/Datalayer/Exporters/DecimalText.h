#pragma once

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstring>

// Numbers as export cells, written straight into a byte buffer without a QString per cell.
// The text is exactly QString::number(value, 'f', places): the stored double rounded at its
// exact binary value, halves away from zero, "-" before any negative value (also when it rounds
// to zero), none before -0.0. Values the integer path cannot hold go through QString.
namespace DecimalText {

constexpr int kMaxPlaces = 9;

// Writes the digits of `value` at `out` (20 bytes at most); returns the count.
inline int unsignedDigits(quint64 value, char* out)
{
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return n;
}

inline void appendUnsigned(QByteArray& out, quint64 value)
{
    char digits[20];
    out.append(digits, unsignedDigits(value, digits));
}

// The fixed-notation text of `value` at `out` (at least 32 bytes); -1 when the value is not
// finite, too large for the integer path or `places` is above kMaxPlaces.
inline int fixed(double value, int places, char* out)
{
    static constexpr quint64 kPow10[kMaxPlaces + 1] = { 1,          10,          100,      1000,
                                                        10000,      100000,      1000000,  10000000,
                                                        100000000,  1000000000 };
    if (places < 0 || places > kMaxPlaces || !std::isfinite(value))
        return -1;
    const double magnitude = std::fabs(value);
    // The scaled value must fit in 64 bits with room to round.
    if (magnitude >= 1e18 / double(kPow10[places]))
        return -1;
    // magnitude = mantissa * 2^-shift exactly, with a 53-bit mantissa.
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent);
    const quint64 mantissa = quint64(std::ldexp(fraction, 53));
    const int shift = 53 - exponent;
    const unsigned __int128 scaled = (unsigned __int128)mantissa * kPow10[places];
    quint64 rounded = 0;
    if (shift <= 0) {
        rounded = quint64(scaled << -shift);
    } else if (shift < 100) {
        const unsigned __int128 whole = scaled >> shift;
        const unsigned __int128 rest = scaled - (whole << shift);
        rounded = quint64(whole) + (rest >= ((unsigned __int128)1 << (shift - 1)) ? 1 : 0);
    } // else below half of the last place: rounds to zero
    char* o = out;
    if (value < 0)
        *o++ = '-';
    o += unsignedDigits(rounded / kPow10[places], o);
    if (places > 0) {
        *o++ = '.';
        quint64 fractionDigits = rounded % kPow10[places];
        for (int i = places; i > 0; --i) {
            o[i - 1] = char('0' + fractionDigits % 10);
            fractionDigits /= 10;
        }
        o += places;
    }
    return int(o - out);
}

inline void appendFixed(QByteArray& out, double value, int places)
{
    char text[32];
    const int n = fixed(value, places, text);
    if (n >= 0)
        out.append(text, n);
    else
        out.append(QString::number(value, 'f', places).toUtf8());
}

} // namespace DecimalText
