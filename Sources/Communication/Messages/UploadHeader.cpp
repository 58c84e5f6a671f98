#include "Communication/Messages/UploadHeader.h"

#include <QtDebug>

UploadHeader::UploadHeader(quint64 deviceSerial, FlashAddress headerAddress, quint64 MeasurementId)
    : ParseHeader(deviceSerial), headerAddress(headerAddress), MeasurementId(MeasurementId)
{
    acceptOnly(MeasurementId);
}

void UploadHeader::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetFlashPage>"), QByteArrayLiteral("<SndFlashPage>"), kPageSize);
    AddressToPayLoad(headerAddress);
}

bool UploadHeader::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    // The page's own bytes only: other frames in the same data are no part of it.
    if (findHeadersWithin(data, start, end))
        return true;
    emit uploadAborted(getDeviceSerial(), MeasurementId);
    return false;
}

void UploadHeader::disposalHook()
{
    qDebug() << " Upload Header Disposal Hook";
    retryTimer.stop();
    deleteLater();
}
