/*
 * Serial query addressed to a link identifier with serial 0, so Compose draws no per-device
 * number.
 */
#include "Communication/Messages/GetSerial.h"

#include <QtDebug>

GetSerial::GetSerial(QString identifier) : Message(identifier) {}

GetSerial::~GetSerial() = default;

void GetSerial::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetSerial>"), QByteArrayLiteral("<SndSerial>"), 8);
}

bool GetSerial::tryToParseResponseData(const QByteArray& data, int start, int)
{
    // Overwrites deviceSerial, so the messageDone emitted after this already carries the sensor's
    // serial.
    if (!readReplyField(data, start, deviceSerial))
        return false;
    qDebug() << "Got serialnumber: " << Qt::hex << deviceSerial;
    return true;
}
