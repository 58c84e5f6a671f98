#pragma once

#include "Communication/Messages/Message.h"

// Bulk transfer test: one "<GetComTest>" is answered by 100 frames of 4096 bytes of '{',
// numbered on from the request's number. One differing byte fails the test.
class GetComTest : public Message
{
    Q_OBJECT
public:
    static constexpr quint32 kBlocks = 100;

    explicit GetComTest(quint64 serial);
    ~GetComTest() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

    quint32 getBlocksReceived() const { return blocksReceived; }

protected:
    bool expectsMoreResponses() override;

private:
    quint32 blocksReceived = 0;
};
