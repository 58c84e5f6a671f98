/*
 * Composes "<SetInactVal>" with the threshold as a 4-byte value.
 */
#include "Communication/Messages/SetInactVal.h"

SetInactVal::SetInactVal(quint64 serial, quint32 inactVal) : Message(serial), inactVal(inactVal) {}

SetInactVal::~SetInactVal() = default;

void SetInactVal::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<SetInactVal>"), inactVal, 4);
}
