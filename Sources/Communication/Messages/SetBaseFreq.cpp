/*
 * Composes "<SetBaseFreq>" with the frequency as a 16-bit payload written from index 0; for
 * example, 70000 goes out as 4464.
 */
#include "Communication/Messages/SetBaseFreq.h"

SetBaseFreq::SetBaseFreq(quint64 serial, qint32 frequency)
    : Message(serial), FreqToSet(frequency)
{
}

SetBaseFreq::~SetBaseFreq() = default;

void SetBaseFreq::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<SetBaseFreq>"));
    freqToPayLoad();
}

void SetBaseFreq::freqToPayLoad()
{
    int index = 0;
    composeUInt16(quint16(FreqToSet), index);
}
