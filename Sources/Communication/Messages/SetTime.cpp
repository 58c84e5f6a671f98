#include "Communication/Messages/SetTime.h"

#include <QDateTime>

SetTime::SetTime() : SetTime(0, quint32(QDateTime::currentSecsSinceEpoch())) {}

SetTime::SetTime(quint64 serial, quint32 time)
    : Message(serial), builtAtMs(QDateTime::currentMSecsSinceEpoch()), unixTime(time)
{
}

SetTime::~SetTime() = default;

void SetTime::BeforeComposeHook()
{
    if (!timeTaken) {
        // Whole seconds passed since construction: a time taken as "now" then is "now" here.
        const qint64 waited = QDateTime::currentMSecsSinceEpoch() / 1000 - builtAtMs / 1000;
        if (waited > 0)
            unixTime += quint32(waited);
        timeTaken = true;
    }
    setCommand(QByteArrayLiteral("<SetTime>"), unixTime, 4);
}
