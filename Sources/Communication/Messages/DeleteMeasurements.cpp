/*
 * Sends the bare <DelMeas> command, which has no payload; the constructor raises the retry
 * interval to 10000 ms.
 */
#include "Communication/Messages/DeleteMeasurements.h"

DeleteMeasurements::DeleteMeasurements(quint64 serial) : Message(serial)
{
    setRetryTime(10000);
}

DeleteMeasurements::~DeleteMeasurements() = default;

void DeleteMeasurements::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<DelMeas>"));
}
