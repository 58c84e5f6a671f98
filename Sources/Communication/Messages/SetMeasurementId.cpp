/*
 * Composes "<SetMeasID>" with the measurement id as a 64-bit payload written from index 0.
 */
#include "Communication/Messages/SetMeasurementId.h"

SetMeasurementId::SetMeasurementId(quint64 serial, quint64 measurementId)
    : Message(serial), MeasurementId(measurementId)
{
}

SetMeasurementId::~SetMeasurementId() = default;

void SetMeasurementId::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<SetMeasID>"));
    measureMentIdToPayLoad();
}

void SetMeasurementId::measureMentIdToPayLoad()
{
    int index = 0;
    composeUInt64(MeasurementId, index);
}
