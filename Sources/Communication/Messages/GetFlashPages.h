#pragma once

#include "Communication/Messages/Message.h"
#include "Datalayer/FlashAddress.h"

// Reads the flash pages from start to stop, both included, in bursts of `pagesAtOnce`: one
// "<GetFlashPages>" with the burst's first and last page, answered by one "<SndFlashPage>"
// of 2048 bytes per page, numbered on from the request's number. After a burst the message
// asks to be queued again for the next one; a resend asks again from the first page not yet
// received. With a stop below the start only the start page is read. The data are not kept.
class GetFlashPages : public Message
{
    Q_OBJECT
public:
    GetFlashPages(quint64 serial, FlashAddress start, FlashAddress stop);
    ~GetFlashPages() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;
    void successfullyParsedHook() override;

protected:
    bool expectsMoreResponses() override;

private:
    FlashAddress currentStartAddress; // the next page expected
    FlashAddress currentStopAddress;  // the last page of the current burst
    FlashAddress startAddress;
    FlashAddress stopAddress;
    quint8 pagesAtOnce = 10;
    quint32 pagesRequested = 0;
    quint32 pagesReceived = 0;
};
