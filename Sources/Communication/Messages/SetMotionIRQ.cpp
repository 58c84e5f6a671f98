/*
 * Composes "<SetMotionIRQ>" with the threshold as a 4-byte value.
 */
#include "Communication/Messages/SetMotionIRQ.h"

SetMotionIRQ::SetMotionIRQ(quint64 serial, quint32 motionIRQ)
    : Message(serial), motionIRQ(motionIRQ)
{
}

SetMotionIRQ::~SetMotionIRQ() = default;

void SetMotionIRQ::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<SetMotionIRQ>"), motionIRQ, 4);
}
