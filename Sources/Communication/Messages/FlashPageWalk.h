#pragma once

#include "Communication/Messages/Message.h"
#include "Datalayer/FlashAddress.h"

// Reads a table that the sensor keeps in consecutive flash pages (the measurement allocation
// table, the event log), one "<GetFlashPage>" request per page. The walk goes on while the page
// read last held at least one valid entry and ends before `stopAddress`, the first page of the
// next structure, which is never read as part of the table.
class FlashPageWalk : public Message
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 2048;

    FlashAddress getCurrentAddress() const { return currentAddress; }

protected:
    FlashPageWalk(quint64 deviceSerial, const FlashAddress& start, const FlashAddress& stop);

    void BeforeComposeHook() override;
    // How many whole entries of entrySize bytes (at most perPage) the page bytes
    // data[Start, End) hold; entry n starts at Start + n * entrySize.
    static int wholeEntries(const QByteArray& data, int Start, int End, int entrySize, int perPage);
    // Back to the first page with nothing seen yet.
    void restartWalk();
    // Steps to the next page and asks to be sent again, or ends the walk (done); true when
    // another page follows.
    bool stepToNextPage();

    FlashAddress currentAddress;
    FlashAddress startAddress;
    FlashAddress stopAddress;
    bool lastPageWasValid = false;
};
