#include "Communication/Messages/UploadDataPages.h"

#include "Communication/Messages/PageDecoder.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QThread>
#include <QtDebug>

namespace {
constexpr quint32 kRetryTimeMs = 120000;

// Pages counted from the start of the flash; progress needs only differences of these.
qint64 pageNumber(const FlashAddress& address)
{
    return qint64(address.getLun()) * FlashAddress::kPagesPerLun
           + qint64(address.getBlock()) * FlashAddress::kMaxPage + address.getPage();
}
} // namespace

UploadDataPages::UploadDataPages(quint64 deviceSerial, quint64 measurementId)
    : ParseDataStream(deviceSerial, measurementId)
{
    UploadDataPages::Init();
}

UploadDataPages::UploadDataPages(quint64 deviceSerial, quint64 measurementId, FlashAddress start,
                                 FlashAddress stop)
    : UploadDataPages(deviceSerial, measurementId)
{
    startAddress = start;
    currentStartAddress = start;
    stopAddress = stop;
}

UploadDataPages::~UploadDataPages()
{
    stopDecoding();
}

void UploadDataPages::stopDecoding()
{
    if (decoder)
        decoder->stop();
}

void UploadDataPages::waitForDecoder(int pages)
{
    if (!decoder)
        return;
    decoder->waitForBacklog(pages);
    if (pages == 0)
        lastPageWasValid = decoder->lastResult();
}

int UploadDataPages::storeLanes()
{
    // Storing a sample costs far more than finding it in a page (fresh chunk memory, chunk
    // saves): a few lanes, each with its own tracks, keep pace with the link; with two cores
    // one lane still takes the storing off the thread that walks the records. kMaxStoreLanes 0
    // stores on the decoder thread itself.
    return qMin(kMaxStoreLanes, qMax(1, QThread::idealThreadCount() / 2));
}

void UploadDataPages::Init()
{
    setRetryTime(kRetryTimeMs);
}

void UploadDataPages::setStartAddress(FlashAddress address)
{
    startAddress = address;
    currentStartAddress = address;
    lastPageWasValid = true;
    stopAddressReceived = false;
}

void UploadDataPages::setStartAddress(quint32 packed)
{
    setStartAddress(FlashAddress(packed));
}

void UploadDataPages::setStopAddress(FlashAddress address)
{
    stopAddress = address;
    stopAddressReceived = false;
}

void UploadDataPages::setStopAddress(quint32 packed)
{
    setStopAddress(FlashAddress(packed));
}

bool UploadDataPages::isOpenMeasurement() const
{
    return stopAddress.toQuint32() == FlashAddress::FlashEndAddress().toQuint32();
}

void UploadDataPages::BeforeComposeHook()
{
    pagesReceived = 0;
    // The refusal token stays the base's whole "<NOK>", not "<NOK": so a refusal is cut as the
    // short frame it is and its error byte is the one behind the bracket, not the bracket.
    setQuery(QByteArrayLiteral("<GetFlashPages>"), QByteArrayLiteral("<SndFlashPage>"), kPageSize);

    const qint64 first = pageNumber(currentStartAddress);
    const qint64 last = first + qint64(pagesAtOnce) - 1;
    if (last > pageNumber(stopAddress) || last >= qint64(FlashAddress::kPagesTotal)) {
        currentStopAddress = stopAddress;
    } else {
        currentStopAddress = currentStartAddress;
        currentStopAddress.incrementAddressByPage(int(pagesAtOnce) - 1);
    }
    pagesRequested = currentStartAddress.pagesTo(currentStopAddress) + 1;
    // The pages carry this number and the next pagesRequested - 1; the device's next request
    // continues one further on, as it always has.
    reserveReplyNumbers(pagesRequested + 1);

    // Once per burst: the address texts are built only when the lines are shown.
    if (QLoggingCategory::defaultCategory()->isDebugEnabled()) {
        qDebug() << " UploadDataPages currentStartAddress: " << currentStartAddress.toString();
        qDebug() << " UploadDataPages currentStopAddress: " << currentStopAddress.toString();
    }
    AddressRangeToPayLoad(currentStartAddress, currentStopAddress);
}

bool UploadDataPages::expectsMoreResponses()
{
    return pagesReceived < pagesRequested;
}

bool UploadDataPages::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end) // the base has checked that the page is whole
    // Whether records carry a record CRC follows the firmware date. Read in the wrong format
    // a page yields its first record only, so without a known revision nothing is parsed.
    if (firmwareRevision() == 0) {
        revisionUnknown = true;
        qCCritical(cvUpload).noquote() << "Firmware revision of" << QString::number(getDeviceSerial(), 16)
                                       << "unknown: its sample records cannot be read; the upload stops.";
        return false;
    }
    if (decodeOnOwnThread) {
        if (!decoder) {
            // The record format is looked up here, once: the decoder thread must not.
            const bool parseNewCRC = firmwareRevision() > kFirstFirmwareWithRecordCrc;
            decoder = std::make_unique<PageDecoder>(
                [this, parseNewCRC](const QByteArray& page, int at) {
                    return ParsePacket(page, quint64(at), kPageSize, parseNewCRC);
                },
                storeLanes());
            // The decoder thread walks the records; the tracks are filled on the lanes.
            PageDecoder* pages = decoder.get();
            setStoreOnLanes(pages->storeLanes(),
                            [pages](int lane, std::function<void()> work) { pages->store(lane, std::move(work)); });
        }
        decoder->push(data, start);
    } else {
        lastPageWasValid = ParsePacket(data, quint64(start), kPageSize);
    }
    ++pagesReceived;
    ++pagesReceivedTotal;
    if (currentStartAddress.toQuint32() == stopAddress.toQuint32())
        stopAddressReceived = true;
    expectNextReplyNumber(); // the burst's next page carries the next number

    return true;
}

void UploadDataPages::successfullyParsedHook()
{
    const qint64 pagesStart = pageNumber(startAddress);
    const qint64 pagesCurrent = pageNumber(currentStartAddress);
    const qint64 pagesStop = pageNumber(stopAddress);
    const float progress = pagesStop > pagesStart
                               ? float(pagesCurrent - pagesStart) / float(pagesStop - pagesStart)
                               : 1.0f;
    qCDebug(cvUpload) << " Data Pages Progress: " << progress;
    emit uploadPageDone(getDeviceSerial(), measurementID, currentStartAddress.toQuint32(), progress);

    currentStartAddress.incrementAddressByOnePage();
    startTimeStamp = quint64(QDateTime::currentMSecsSinceEpoch());

    if (pagesReceived < pagesRequested) {
        isDone = false;
        return;
    }
    // An open measurement ends with the first burst whose last page stored nothing: that is
    // known once the burst is stored. Otherwise a few bursts may still wait to be stored while
    // the next one is asked for (a chunk save that waits for the disk holds the decoder up).
    waitForDecoder(isOpenMeasurement() ? 0 : int(pagesAtOnce * kBurstsAhead));
    if (continueUpload()) {
        isDone = false;
        doReschedule = true;
    } else {
        finishUpload();
    }
}

bool UploadDataPages::continueUpload()
{
    if (stopAddressReceived)
        return false;
    const quint32 current = currentStartAddress.toQuint32();
    const quint32 stop = stopAddress.toQuint32();
    if (isOpenMeasurement())
        return current < stop && lastPageWasValid;
    // A completed measurement: the page at the stop address is one of its pages, so it is
    // fetched even when it is all that is left after a burst (not dropped as the last page).
    return current <= stop;
}

void UploadDataPages::finishUpload()
{
    // Done means stored.
    waitForDecoder(0);
    isDone = true;
    doReschedule = false;
    retryTimer.stop();
    if (uploadDoneEmitted)
        return;
    uploadDoneEmitted = true;
    emit messageDone(getDeviceSerial());
    emit uploadDone(getDeviceSerial(), measurementID);
}

void UploadDataPages::failedToParseHook()
{
    if (revisionUnknown) {
        // Asking again would not tell the format either.
        ParseDataStream::failedToParseHook();
        return;
    }
    // A damaged page is asked for again from where it lies (the retry composes from the first
    // page not yet received), within the message's number of tries; it never ends the upload as
    // if it were complete.
    ++retryCounter;
    if (retryCounter >= maxRetries) {
        qCDebug(cvUpload) << " Upload datapage failed to parse, no more tries. ";
        ParseDataStream::failedToParseHook();
        return;
    }
    qCDebug(cvUpload) << " Upload datapage failed to parse, ask again from "
                      << currentStartAddress.toString();
    doRetry = true;
}

void UploadDataPages::messageFailedHook()
{
    // A refusal, or the last try used up: the upload fails at once.
    ParseDataStream::failedToParseHook();
}

void UploadDataPages::disposalHook()
{
    retryTimer.stop();
    stopDecoding();
    if (!isDone) {
        qCDebug(cvUpload) << " Upload datapages was aborted: " << this;
        emit messageAborted(getDeviceSerial());
        emit uploadAborted(getDeviceSerial(), measurementID);
    }
    deleteLater();
}
