#pragma once

#include "Communication/Messages/Message.h"
#include "Datalayer/FlashAddress.h"

// Reads one flash page that holds the test pattern: byte i of the page is i & 0xFF. One
// differing byte fails the message.
class GetFlashPageTest : public Message
{
    Q_OBJECT
public:
    GetFlashPageTest(quint64 serial, FlashAddress start, FlashAddress stop);
    ~GetFlashPageTest() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

private:
    FlashAddress currentAddress;
    FlashAddress startAddress;
    FlashAddress stopAddress;
};
