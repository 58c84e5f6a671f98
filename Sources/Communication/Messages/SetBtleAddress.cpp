/*
 * Composes "<SetBtleAddr>" with the stored address passed to setCommand as an 8-byte value.
 */
#include "Communication/Messages/SetBtleAddress.h"

SetBtleAddress::SetBtleAddress(quint64 serial, quint64 btleAddress)
    : Message(serial), btleAddress(btleAddress)
{
}

SetBtleAddress::~SetBtleAddress() = default;

void SetBtleAddress::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<SetBtleAddr>"), btleAddress, 8);
}
