#pragma once

#include "Communication/Messages/ParseDataStream.h"
#include "Datalayer/FlashAddress.h"

// The page-by-page form of the data upload: one "<GetFlashPage>" per page, from the start
// address up to and including the stop address, each page's sample records parsed into the
// tracks. A page that stores no sample fails the parse and ends the upload (uploadDone): the
// recording ends there. Nothing in the program sends it; the burst form does the uploads.
class UploadDataPage : public ParseDataStream
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 2048;

    UploadDataPage(quint64 deviceSerial, quint64 measurementId);
    UploadDataPage(quint64 deviceSerial, quint64 measurementId, FlashAddress start, FlashAddress stop);
    ~UploadDataPage() override;

    bool tryToParseBody(const QByteArray& data, int start, int end) override;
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
    FlashAddress getCurrentAddress() const { return currentAddress; }

signals:
    void uploadAborted(quint64 deviceSerial, quint64 measurementId);
    void uploadDone(quint64 deviceSerial, quint64 measurementId);
    void uploadPageDone(quint64 deviceSerial, quint64 measurementId, quint32 Address, float progress);

private:
    void finishUpload();

    FlashAddress currentAddress { 0, 0, 0 };
    FlashAddress startAddress { 0, 0, 0 };
    FlashAddress stopAddress { 0, 0, 0 };
    bool lastPageWasValid = true;
    // The last reply was a whole page that stored nothing (not a damaged one).
    bool pageStoredNothing = false;
    bool uploadDoneEmitted = false;
};
