/*
 * Firmware query with a 16-byte reply, decoded by parseFirmware, stored in firmwareRevision and
 * emitted.
 */
#include "Communication/Messages/GetFirmware.h"

GetFirmware::GetFirmware(quint64 serial) : Message(serial) {}

GetFirmware::~GetFirmware() = default;

void GetFirmware::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetFirmware>"), QByteArrayLiteral("<SndFirmware>"), 16);
}

bool GetFirmware::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end)
    quint64 index = quint64(start);
    bool ok = false;
    // The text stops at the first NUL; the base has already made sure exactly 16 data bytes are
    // there.
    const QString value = parseFirmware(data, index, &ok);
    if (!ok)
        return false;
    firmwareRevision = value;
    emit gotFirmwareRevision(deviceSerial, value);
    return true;
}
