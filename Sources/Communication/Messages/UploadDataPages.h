#pragma once

#include "Communication/Messages/ParseDataStream.h"
#include "Datalayer/FlashAddress.h"

#include <memory>

class PageDecoder;

// Fetches a measurement's data pages in bursts ("<GetFlashPages>" with the first and the last
// page; the sensor answers every page with a "<SndFlashPage>" frame of its own, numbered on from
// the request) and parses each page's sample records into the tracks.
//
// A completed measurement is read up to and including its stop address; one still open (stop
// address (1,4095,63)) ends with the first burst whose last page stored no sample. A page that
// is missing or arrives damaged is asked for again; uploadDone comes once, at the real end, and
// uploadAborted when the message is given up before. While the device's firmware revision is
// unknown (so is whether its records carry a record CRC) the upload fails rather than guess.
//
// With setDecodeOnOwnThread(true) the pages are stored on a decoder thread of the message, in
// order, and the next burst is asked for while earlier ones are still being stored (at most
// kBurstsAhead wait); uploadDone comes once every page is stored, and disposal, destruction or
// stopDecoding() drop what still waits and wait for the page being stored. The decoder thread
// walks each page's records; the tracks are filled on storeLanes() threads beside it.
class UploadDataPages : public ParseDataStream
{
    Q_OBJECT
public:
    static constexpr quint32 pagesAtOnce = 40;
    static constexpr int kPageSize = 2048;
    // Bursts received and not yet stored before the next one is asked for: enough to ride out
    // chunk saves that wait for the disk (tens of ms when many tracks roll over at once) while
    // the link keeps going; about 80 KiB of page data each.
    static constexpr int kBurstsAhead = 16;
    static constexpr int kMaxStoreLanes = 3;
    // Threads that fill the tracks beside the decoder thread (each track always on the same one).
    static int storeLanes();

    UploadDataPages(quint64 deviceSerial, quint64 measurementId);
    UploadDataPages(quint64 deviceSerial, quint64 measurementId, FlashAddress start,
                    FlashAddress stop);
    ~UploadDataPages() override;

    void Init() override;
    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;
    void successfullyParsedHook() override;
    void failedToParseHook() override;
    void messageFailedHook() override;
    void disposalHook() override;

    void setStartAddress(FlashAddress address);
    void setStartAddress(quint32 packed);
    void setStopAddress(FlashAddress address);
    void setStopAddress(quint32 packed);
    FlashAddress getCurrentStartAddress() const { return currentStartAddress; }
    FlashAddress getCurrentStopAddress() const { return currentStopAddress; }
    quint32 getPagesReceived() const { return pagesReceived; }
    quint32 getPagesReceivedTotal() const { return pagesReceivedTotal; }
    bool continueUpload();
    // Set before the first page arrives.
    void setDecodeOnOwnThread(bool onOwnThread) { decodeOnOwnThread = onOwnThread; }
    // Nothing is stored into the tracks after this returns.
    void stopDecoding();

signals:
    void uploadAborted(quint64 deviceSerial, quint64 measurementId);
    void uploadDone(quint64 deviceSerial, quint64 measurementId);
    void uploadPageDone(quint64 deviceSerial, quint64 measurementId, quint32 Address, float progress);

protected:
    bool expectsMoreResponses() override;
    bool isOpenMeasurement() const;
    // Ends the upload: done, messageDone and uploadDone, once.
    void finishUpload();

    quint32 pagesRequested = 0;
    quint32 pagesReceived = 0;
    quint32 pagesReceivedTotal = 0;
    FlashAddress startAddress { 0, 0, 0 };
    FlashAddress stopAddress { 0, 0, 0 };
    FlashAddress currentStartAddress { 0, 0, 0 };
    FlashAddress currentStopAddress { 0, 0, 0 };
    bool lastPageWasValid = true;
    // The page at the stop address has been received: nothing lies beyond it (a step past the
    // last page of the flash would wrap to its first).
    bool stopAddressReceived = false;
    bool uploadDoneEmitted = false;
    // A page arrived while the device's firmware revision, and so its record format, was unknown.
    bool revisionUnknown = false;

private:
    // Waits until at most `pages` pages are still to be stored; the last stored page's result
    // becomes lastPageWasValid once all are.
    void waitForDecoder(int pages);

    bool decodeOnOwnThread = false;
    std::unique_ptr<PageDecoder> decoder;
};
