#include "Communication/Messages/UploadDataPage.h"

#include <QtDebug>

namespace {
constexpr quint32 kRetryTimeMs = 3000;
}

UploadDataPage::UploadDataPage(quint64 deviceSerial, quint64 measurementId)
    : UploadDataPages(deviceSerial, measurementId)
{
    setRetryTime(kRetryTimeMs);
}

UploadDataPage::UploadDataPage(quint64 deviceSerial, quint64 measurementId, FlashAddress start,
                               FlashAddress stop)
    : UploadDataPages(deviceSerial, measurementId, start, stop)
{
    setRetryTime(kRetryTimeMs);
}

UploadDataPage::~UploadDataPage()
{
    qDebug() << "Delete UploadDataPage: " << this;
}

void UploadDataPage::BeforeComposeHook()
{
    pagesReceived = 0;
    pagesRequested = 1;
    currentStopAddress = currentStartAddress;
    setQuery(QByteArrayLiteral("<GetFlashPage>"), QByteArrayLiteral("<SndFlashPage>"), kPageSize);
    AddressToPayLoad(currentStartAddress);
    qDebug() << " Sending uploadDataPage for device : " << QString::number(getDeviceSerial(), 16);
}
