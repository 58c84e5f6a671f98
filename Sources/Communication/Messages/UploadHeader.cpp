#include "Communication/Messages/UploadHeader.h"

#include <QtDebug>

UploadHeader::UploadHeader(quint64 deviceSerial, FlashAddress headerAddress, quint64 MeasurementId)
    : ParseHeader(deviceSerial), headerAddress(headerAddress), MeasurementId(MeasurementId)
{
    acceptOnly(MeasurementId);
}

void UploadHeader::BeforeComposeHook()
{
    // The refusal token stays the base's whole "<NOK>", not "<NOK": so a refusal is cut as the
    // short frame it is and its error byte is the one behind the bracket, not the bracket.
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
