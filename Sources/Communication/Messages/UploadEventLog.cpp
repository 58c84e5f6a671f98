/*
 * Walks the flash pages from the event-log address up to the start of the data pages, one page per
 * reply, and writes each entry whose CRC holds as a debug line. The walk base holds the current
 * address, and each successful parse steps it on; reset() rewinds it.
 */
#include "Communication/Messages/UploadEventLog.h"

#include "CorvenHelper.h"

#include <QtDebug>

UploadEventLog::UploadEventLog(quint64 deviceSerial)
    : FlashPageWalk(deviceSerial, FlashAddress::LogMessagesAddress(), FlashAddress::DataStartAddress())
{
}

void UploadEventLog::reset()
{
    restartWalk();
    Message::Init();
}

bool UploadEventLog::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    ParseEventLog(data, start, end);
    // Always true, so a page with no valid entry is still taken as parsed; lastPageWasValid
    // records whether any entry passed.
    return true;
}

void UploadEventLog::ParseEventLog(const QByteArray& data, int Start, int End)
{
    qDebug() << "start parsing Event Log";
    lastPageWasValid = false;
    bool OneEntryOk = false;
    const int entries = wholeEntries(data, Start, End, kEntrySize, kEntriesPerPage);
    for (int slot = 0; slot < entries; ++slot) {
        // Slot 3 starts at Start + 30; the time, id and argument are read from there as 4, 2 and 2
        // bytes.
        const int at = Start + slot * kEntrySize;
        quint64 index = quint64(at);
        const quint32 rtcTime = parseUInt32(data, index);
        const quint16 EventId = parseUInt16(data, index);
        const quint16 EventArgument = parseUInt16(data, index);
        // The CRC spans those 8 bytes; a failing entry is skipped, and the page's later entries
        // are still read.
        if (!checkCRC(data, quint64(at), 8))
            continue;
        OneEntryOk = true;
        OutputLog(rtcTime, EventId, EventArgument);
    }
    if (OneEntryOk)
        lastPageWasValid = true;
}

void UploadEventLog::OutputLog(quint32 rtcTime, quint16 EventId, quint16 EventArgument)
{
    QDebug line = qDebug();
    line << " EventLog Entry found. Time: " << rtcTime << " EventId: " << EventId
         << "Event Name: " << CorvenHelper::StringFromEvent(EventIDs(EventId)) << " EventArgument: ";
    // Two ids carry a state or a mode as their argument and are printed by name; every other id
    // prints the number.
    if (EventId == EVENT_POWERMAN_STATE)
        line << CorvenHelper::stringFromActivityState(ActivityStates(EventArgument));
    else if (EventId == EVENT_MPU_MODE)
        line << CorvenHelper::stringFromMpuMode(MPU_MODES(EventArgument));
    else
        line << EventArgument;
}

void UploadEventLog::successfullyParsedHook()
{
    const bool more = stepToNextPage();
    qDebug() << " Upload a next Event Log Page? " << more;
}

void UploadEventLog::disposalHook()
{
    retryTimer.stop();
    deleteLater();
}
