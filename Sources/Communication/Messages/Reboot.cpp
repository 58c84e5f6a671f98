/*
 * Composes "<Reboot>" with the reboot code as a 16-bit payload written from index 0. Only the low
 * 16 bits of the code are kept.
 */
#include "Communication/Messages/Reboot.h"

Reboot::Reboot(quint64 serial, qint32 rebootCode) : Message(serial), RebootCode(rebootCode) {}

Reboot::~Reboot() = default;

void Reboot::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<Reboot>"));
    rebootCodeToPayLoad();
}

void Reboot::rebootCodeToPayLoad()
{
    int index = 0;
    composeUInt16(quint16(RebootCode), index);
}
