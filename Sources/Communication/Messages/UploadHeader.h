#pragma once

#include "Communication/Messages/ParseHeader.h"
#include "Datalayer/FlashAddress.h"

// Reads the header page of one measurement ("<GetFlashPage>" at the start address of its
// allocation-table entry) and announces its tracks. Only a header of that measurement and of
// the addressed device counts; a page without one aborts the upload.
class UploadHeader : public ParseHeader
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 2048;

    UploadHeader(quint64 deviceSerial, FlashAddress headerAddress, quint64 MeasurementId);

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;
    void disposalHook() override;

signals:
    void uploadAborted(quint64 deviceSerial, quint64 measurementId);

private:
    FlashAddress headerAddress;
    quint64 MeasurementId;
};
