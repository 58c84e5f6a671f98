/*
 * Reads a device's measurement allocation table page by page, from the table address up to the
 * event-log address, and gathers the usable entries into a map from measurement id to start and
 * stop address. Each entry's start and stop carry separate CRCs. An entry whose stop CRC fails is
 * kept as an open measurement; unused, zero or out-of-range entries are skipped. When no page is
 * left, deviceMATcomplete hands on the whole map, and reset() rewinds the walk and empties the
 * map.
 */
#include "Communication/Messages/UploadMAT.h"

#include "Log/LoggingCategories.h"

#include <QtDebug>

namespace {
constexpr quint32 kRetryTimeMs = 10000;

// A sound entry may still point where no measurement can lie: before the data blocks, outside
// the flash, or with its end before its start. Reading there would take other structures for
// samples.
bool plausible(quint32 start, quint32 stop, bool closed)
{
    const FlashAddress first(start);
    if (!first.isValid() || start < FlashAddress::DataStartAddress().toQuint32())
        return false;
    // An open entry has no stop to check; only its start must lie in the data pages.
    if (!closed)
        return true;
    const FlashAddress last(stop);
    return last.isValid() && stop >= start;
}
} // namespace

UploadMAT::UploadMAT(quint64 deviceSerial)
    : FlashPageWalk(deviceSerial, FlashAddress::MeasurementTableAddress(),
                    FlashAddress::LogMessagesAddress())
{
    // Registered so that the map type can travel through queued signal connections such as
    // deviceMATcomplete.
    qRegisterMetaType<MeasurementAddressMap>("MeasurementAddressMap");
    setRetryTime(kRetryTimeMs);
}

void UploadMAT::reset()
{
    restartWalk();
    Message::Init();
    setRetryTime(kRetryTimeMs);
    // Without this, the map would still hold entries from the previous read.
    measurementsOnDevice.clear();
}

void UploadMAT::BeforeComposeHook()
{
    FlashPageWalk::BeforeComposeHook();
    qDebug() << " UploadMAT::BeforeComposeHook() ";
}

bool UploadMAT::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    ParseMAT(data, start, end);
    return true;
}

bool UploadMAT::ParseMAT(const QByteArray& data, int Start, int End)
{
    qCDebug(cvUpload) << " Trying to lock Parser Lock.";
    QMutexLocker locker(&ParseMutex);
    qCDebug(cvUpload) << "start parsing mat";
    // Set to true at the first entry that is kept, so a page of only empty or damaged entries ends
    // as invalid.
    lastPageWasValid = false;

    const int entries = wholeEntries(data, Start, End, kEntrySize, kEntriesPerPage);
    for (int slot = 0; slot < entries; ++slot) {
        const int at = Start + slot * kEntrySize;
        quint64 index = quint64(at);
        const quint64 id = parseUInt64(data, index);
        const quint32 startAddress = parseUInt32(data, index);
        // The CRC covers the first 12 bytes, id and start; a start of 0 marks the entry as unused.
        const bool startAddressOK = checkCRC(data, quint64(at), 12) && startAddress != 0;
        // The stop field lies at +14 and is checked by its own CRC over those 4 bytes.
        index = quint64(at) + 14;
        const quint32 stopAddress = parseUInt32(data, index);
        const bool stopAddressOK = checkCRC(data, quint64(at) + 14, 4);
        if (!startAddressOK || id == 0)
            continue;
        if (stopAddressOK && stopAddress == 0)
            continue;
        // A stop that fails its CRC makes the entry an open measurement, with kOpenMeasurementStop
        // as its end.
        const quint32 stop = stopAddressOK ? stopAddress : kOpenMeasurementStop;
        if (!plausible(startAddress, stop, stopAddressOK)) {
            qCWarning(cvUpload).noquote()
                << "Allocation table entry of device" << QString::number(deviceSerial, 16)
                << "for measurement" << QString::number(id, 16) << "skipped: its addresses"
                << QString::number(startAddress, 16) << "to" << QString::number(stop, 16)
                << "lie outside the data pages.";
            continue;
        }
        // Offset just past the entry, used for the log only: slot 2 gives 30.
        const int behind = slot * kEntrySize + kEntrySize;
        if (stopAddressOK) {
            qCDebug(cvUpload) << "Found complete Measurement for device "
                              << QString::number(deviceSerial, 16) << " : " << QString::number(id, 16)
                              << " from : " << QString::number(startAddress, 16) << " to "
                              << QString::number(stopAddress, 16) << " index " << behind
                              << " on page " << currentAddress.getPage();
        } else {
            qCDebug(cvUpload) << "Found started Measurement for device "
                              << QString::number(deviceSerial, 16) << " : " << QString::number(id, 16)
                              << " at: " << startAddress << " index " << behind << " on page "
                              << currentAddress.getPage();
        }
        // A later entry of the same id replaces an earlier one.
        measurementsOnDevice.insert(id, qMakePair(startAddress, stop));
        lastPageWasValid = true;
    }

    qCDebug(cvUpload) << "Mat for device " << QString::number(deviceSerial, 16)
                      << " number of entries: " << measurementsOnDevice.size() << " Mat Address: "
                      << startAddress.toString();
    if (measurementsOnDevice.isEmpty())
        qDebug() << " empty mat?";
    locker.unlock();
    qCDebug(cvUpload) << " unnlocked Parser Lock.";
    // Always true: whether any entry was kept is told by lastPageWasValid, not by the return
    // value.
    return true;
}

void UploadMAT::successfullyParsedHook()
{
    if (!stepToNextPage())
        emit deviceMATcomplete(deviceSerial, measurementsOnDevice);
}

void UploadMAT::disposalHook()
{
    qDebug() << " UPLOAD MAT DISPISAL. DONE? " << isDone;
    retryTimer.stop();
    deleteLater();
}
