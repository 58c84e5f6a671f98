/*
 * UWB EUI query expecting eight data bytes; the parse step keeps the value in decaEUI, logs it and
 * emits it with the serial.
 */
#include "Communication/Messages/GetDecaEUI.h"

#include <QtDebug>

GetDecaEUI::GetDecaEUI(quint64 serial) : Message(serial) {}

GetDecaEUI::~GetDecaEUI() = default;

void GetDecaEUI::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetDecaEUI>"), QByteArrayLiteral("<SndDecaEUI>"), 8);
}

bool GetDecaEUI::tryToParseResponseData(const QByteArray& data, int start, int)
{
    if (!readReplyField(data, start, decaEUI))
        return false;
    qDebug() << "Got GetDecaEUI  " << decaEUI;
    emit gotDecaEUI(deviceSerial, decaEUI);
    return true;
}
