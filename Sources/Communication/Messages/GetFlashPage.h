#pragma once

#include "Communication/Messages/Message.h"
#include "Datalayer/FlashAddress.h"

// Reads one flash page (2048 bytes) at the start address; the data are not kept.
class GetFlashPage : public Message
{
    Q_OBJECT
public:
    GetFlashPage(quint64 serial, FlashAddress start, FlashAddress stop);
    ~GetFlashPage() override;

    void BeforeComposeHook() override;

private:
    FlashAddress currentAddress;
    FlashAddress startAddress;
    FlashAddress stopAddress;
};
