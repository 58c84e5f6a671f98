#include "Communication/Messages/GetDecaEUI.h"

#include <QtDebug>

GetDecaEUI::GetDecaEUI(quint64 serial) : Message(serial) {}

GetDecaEUI::~GetDecaEUI() = default;

void GetDecaEUI::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetDecaEUI>"), QByteArrayLiteral("<SndDecaEUI>"), 8);
}

bool GetDecaEUI::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end)
    quint64 index = quint64(start);
    bool ok = false;
    const quint64 value = parseUInt64(data, index, &ok);
    if (!ok)
        return false;
    decaEUI = value;
    qDebug() << "Got GetDecaEUI  " << value;
    emit gotDecaEUI(deviceSerial, value);
    return true;
}
