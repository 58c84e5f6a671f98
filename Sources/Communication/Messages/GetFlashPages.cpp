/*
 * Burst flash reader: each compose asks for up to pagesAtOnce pages from currentStartAddress. Each
 * reply frame advances that address by one page, and the message asks to be rescheduled until the
 * stop page has arrived.
 */
#include "Communication/Messages/GetFlashPages.h"

GetFlashPages::GetFlashPages(quint64 serial, FlashAddress start, FlashAddress stop)
    : Message(serial),
      currentStartAddress(start),
      currentStopAddress(start),
      startAddress(start),
      stopAddress(stop)
{
}

GetFlashPages::~GetFlashPages() = default;

void GetFlashPages::BeforeComposeHook()
{
    // Counted per burst, so a resend counts again from zero.
    pagesReceived = 0;
    setQuery(QByteArrayLiteral("<GetFlashPages>"), QByteArrayLiteral("<SndFlashPage>"), 2048);

    const quint32 first = currentStartAddress.toQuint32();
    const quint32 stop = stopAddress.toQuint32();
    currentStopAddress = currentStartAddress;
    if (stop <= first) {
        // A stop at or below the start reads the start page alone.
        pagesRequested = 1;
    } else {
        // A burst never passes the stop page nor wraps past the end of the flash.
        const quint32 left = currentStartAddress.pagesTo(stopAddress) + 1;
        // Example: with 26 pages left and pagesAtOnce 10, 10 pages are asked for, and the burst
        // ends 9 pages past its first.
        pagesRequested = qMin<quint32>(pagesAtOnce, left);
        currentStopAddress.incrementAddressByPage(int(pagesRequested) - 1);
    }
    // Keeps the next message's number clear of the numbers this burst's replies carry.
    reserveReplyNumbers(pagesRequested);
    AddressRangeToPayLoad(currentStartAddress, currentStopAddress);
}

bool GetFlashPages::tryToParseResponseData(const QByteArray&, int, int)
{
    ++pagesReceived;
    expectNextReplyNumber();
    return true;
}

bool GetFlashPages::expectsMoreResponses()
{
    return pagesReceived < pagesRequested;
}

void GetFlashPages::successfullyParsedHook()
{
    // Runs after each page; it overrides the isDone the base just set while pages or bursts
    // remain.
    const bool lastPage = currentStartAddress.toQuint32() >= stopAddress.toQuint32();
    if (!lastPage) // the last page of the flash has no next one
        currentStartAddress.incrementAddressByOnePage();
    if (expectsMoreResponses()) {
        isDone = false;
    } else if (!lastPage) {
        isDone = false;
        // Burst finished but stop not reached: the next compose starts from the page after the
        // last one received.
        doReschedule = true;
    } else {
        isDone = true;
        doReschedule = false;
        emit messageDone(deviceSerial);
    }
}
