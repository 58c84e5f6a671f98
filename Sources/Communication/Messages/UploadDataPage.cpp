#include "Communication/Messages/UploadDataPage.h"

#include "CorvenHelper.h"

#include <QtDebug>

UploadDataPage::UploadDataPage(quint64 deviceSerial, quint64 measurementId)
    : ParseDataStream(deviceSerial, measurementId)
{
    // The base's retry time (3000 ms) and number of tries hold.
}

UploadDataPage::UploadDataPage(quint64 deviceSerial, quint64 measurementId, FlashAddress start,
                               FlashAddress stop)
    : UploadDataPage(deviceSerial, measurementId)
{
    startAddress = start;
    currentAddress = start;
    stopAddress = stop;
}

UploadDataPage::~UploadDataPage()
{
    qDebug() << "Delete UploadDataPage: " << this;
}

void UploadDataPage::setStartAddress(FlashAddress address)
{
    startAddress = address;
    currentAddress = address;
}

void UploadDataPage::setStartAddress(quint32 packed)
{
    qDebug() << " UploadDataPage start and current Address: " << packed;
    setStartAddress(FlashAddress(packed));
}

void UploadDataPage::setStopAddress(FlashAddress address)
{
    stopAddress = address;
}

void UploadDataPage::setStopAddress(quint32 packed)
{
    setStopAddress(FlashAddress(packed));
}

void UploadDataPage::BeforeComposeHook()
{
    // The refusal token stays the base's whole "<NOK>", not "<NOK": so a refusal is cut as the
    // short frame it is and its error byte is the one behind the bracket, not the bracket.
    setQuery(QByteArrayLiteral("<GetFlashPage>"), QByteArrayLiteral("<SndFlashPage>"), kPageSize);
    AddressToPayLoad(currentAddress);
    qDebug() << " Sending uploadDataPage for device : " << QString::number(getDeviceSerial(), 16);
}

bool UploadDataPage::tryToParseBody(const QByteArray& data, int start, int end)
{
    pageStoredNothing = false;
    const bool parsed = ParseDataStream::tryToParseBody(data, start, end);
    // A page that stored nothing fails the parse and ends the upload, but it was this
    // message's answer: reported as taken, so that its owner disposes of the finished message
    // instead of keeping it active and blocking the device's queue.
    return parsed || (pageStoredNothing && isDone);
}

bool UploadDataPage::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end) // the base has checked that the page is whole
    lastPageWasValid = ParsePacket(data, quint64(start), kPageSize);
    pageStoredNothing = !lastPageWasValid;
    return lastPageWasValid;
}

void UploadDataPage::successfullyParsedHook()
{
    const qint64 pagesStart = CorvenHelper::getAbsolutePagesNumberFromAddress(startAddress);
    const qint64 pagesCurrent = CorvenHelper::getAbsolutePagesNumberFromAddress(currentAddress);
    const qint64 pagesStop = CorvenHelper::getAbsolutePagesNumberFromAddress(stopAddress);
    const double progress = pagesStart < pagesStop
                                ? double(pagesCurrent - pagesStart) / double(pagesStop - pagesStart)
                                : 1.0;
    emit uploadPageDone(getDeviceSerial(), measurementID, currentAddress.toQuint32(), float(progress));

    const bool next = currentAddress.toQuint32() < stopAddress.toQuint32() && lastPageWasValid;
    qDebug() << " Upload a next Page? " << next;
    if (next) {
        currentAddress.incrementAddressByOnePage();
        isDone = false;
        doReschedule = true;
    } else {
        finishUpload();
    }
}

void UploadDataPage::finishUpload()
{
    isDone = true;
    doReschedule = false;
    retryTimer.stop();
    if (uploadDoneEmitted)
        return;
    uploadDoneEmitted = true;
    emit messageDone(getDeviceSerial());
    emit uploadDone(getDeviceSerial(), measurementID);
}

void UploadDataPage::failedToParseHook()
{
    if (pageStoredNothing) {
        qDebug() << " Upload datapage failed to parse, stop it. ";
        finishUpload();
        return;
    }
    // A damaged page (not 2048 bytes) is asked for again, within the message's tries, rather
    // than ending the upload as if it were complete.
    ++retryCounter;
    if (retryCounter >= maxRetries) {
        qDebug() << " Upload datapage failed to parse, no more tries. ";
        ParseDataStream::failedToParseHook();
        return;
    }
    qDebug() << " Upload datapage failed to parse, ask again: " << currentAddress.toString();
    doRetry = true;
}

void UploadDataPage::messageFailedHook()
{
    // A refusal, or the last try used up: the upload fails and its disposal reports the abort.
    ParseDataStream::failedToParseHook();
}

void UploadDataPage::disposalHook()
{
    retryTimer.stop();
    if (!isDone) {
        qDebug() << " Upload datapage was aborted: " << this;
        emit messageAborted(getDeviceSerial());
        emit uploadAborted(getDeviceSerial(), measurementID);
    }
    deleteLater();
}
