#pragma once

#include "Communication/Messages/UploadDataPages.h"

// The page-by-page form of the data upload: one "<GetFlashPage>" per page, with the ends and
// the repeat of a damaged page of the burst form.
class UploadDataPage : public UploadDataPages
{
    Q_OBJECT
public:
    UploadDataPage(quint64 deviceSerial, quint64 measurementId);
    UploadDataPage(quint64 deviceSerial, quint64 measurementId, FlashAddress start, FlashAddress stop);
    ~UploadDataPage() override;

    void BeforeComposeHook() override;

protected:
    quint32 pagesPerRequest() const override { return 1; }
};
