/*
 * Feature query with an eight-byte reply; the word is stored in deviceFeatures, logged and emitted
 * whole, leaving the bit tests to the receiver.
 */
#include "Communication/Messages/GetFeatures.h"

#include <QtDebug>

GetFeatures::GetFeatures(quint64 serial) : Message(serial) {}

GetFeatures::~GetFeatures() = default;

void GetFeatures::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetFeatures>"), QByteArrayLiteral("<SndFeatures>"), 8);
}

bool GetFeatures::tryToParseResponseData(const QByteArray& data, int start, int)
{
    if (!readReplyField(data, start, deviceFeatures))
        return false;
    qDebug() << "Got GetFeatures  " << deviceFeatures;
    emit gotDeviceFeatures(deviceSerial, deviceFeatures);
    return true;
}
