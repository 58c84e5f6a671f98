/*
 * Composes "<SetHrTimes>" with four single-byte timing values taken unchanged from the
 * constructor.
 */
#include "Communication/Messages/SetHrTimes.h"

SetHrTimes::SetHrTimes(quint64 serial, quint8 delayBetweenSingleAttempt,
                       quint8 numberOfSingleAttempts, quint8 delayBetweenBursts10s,
                       quint8 timeoutAfterSecNoHr)
    : Message(serial),
      delayBetweenSingleAttempt(delayBetweenSingleAttempt),
      numberOfSingleAttempts(numberOfSingleAttempts),
      delayBetweenBursts10s(delayBetweenBursts10s),
      timeoutAfterSecNoHr(timeoutAfterSecNoHr)
{
}

SetHrTimes::~SetHrTimes() = default;

void SetHrTimes::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<SetHrTimes>"));
    // The order of these four calls is the byte order of the payload: payload bytes 0 to 3 hold
    // delay, attempts, burst delay and time-out.
    int index = 0;
    composeUInt8(delayBetweenSingleAttempt, index);
    composeUInt8(numberOfSingleAttempts, index);
    composeUInt8(delayBetweenBursts10s, index);
    composeUInt8(timeoutAfterSecNoHr, index);
}
