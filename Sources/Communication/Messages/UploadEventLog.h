#pragma once

#include "Communication/Messages/FlashPageWalk.h"

// Reads a sensor's event log (block 2 of unit 0) page by page and writes every valid entry as a
// debug line; nothing else keeps the log.
//
// Entry (10 bytes, big-endian): real-time clock (4), event id (2), argument (2), CRC-16 over
// bytes 0-7; 204 entries per page, the last 8 bytes of a page unused.
class UploadEventLog : public FlashPageWalk
{
    Q_OBJECT
public:
    static constexpr int kEntrySize = 10;
    static constexpr int kEntriesPerPage = 204;

    explicit UploadEventLog(quint64 deviceSerial);

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void reset() override;
    void successfullyParsedHook() override;
    void disposalHook() override;

    void ParseEventLog(const QByteArray& data, int Start, int End);
    // Writes the entry's line: time, id, event name and its argument as text.
    static void OutputLog(quint32 rtcTime, quint16 EventId, quint16 EventArgument);
};
