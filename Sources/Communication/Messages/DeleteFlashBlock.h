#pragma once

#include "Communication/Messages/Message.h"
#include "Datalayer/FlashAddress.h"

// Erases the flash blocks from start to stop, both included, one "<DeleteBlock>" exchange
// per block in address order. After each acknowledged block the message asks to be queued
// again (a new transmission with a new number) until the stop block is done; with a stop
// below the start only the start block is erased. A refusal ends the walk at that block;
// messageDone comes once, after the stop block.
class DeleteFlashBlock : public Message
{
    Q_OBJECT
public:
    DeleteFlashBlock(quint64 serial, FlashAddress start, FlashAddress stop);
    ~DeleteFlashBlock() override;

    // Progress in blocks: all blocks of the walk, and those not yet acknowledged.
    quint32 iterationsNeeded() override;
    quint32 iterationsLeft() override;
    void BeforeComposeHook() override;
    void successfullyParsedHook() override;

private:
    FlashAddress currentAddress;
    FlashAddress startAddress;
    FlashAddress stopAddress;
};
