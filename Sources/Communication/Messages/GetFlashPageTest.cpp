/*
 * Reads one page at the start address and checks every byte against a counting pattern, with a
 * 3000 ms retry time.
 */
#include "Communication/Messages/GetFlashPageTest.h"

GetFlashPageTest::GetFlashPageTest(quint64 serial, FlashAddress start, FlashAddress stop)
    : Message(serial), currentAddress(start), startAddress(start), stopAddress(stop)
{
    setRetryTime(3000);
}

GetFlashPageTest::~GetFlashPageTest() = default;

void GetFlashPageTest::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetFlashPage>"), QByteArrayLiteral("<SndFlashPage>"), 2048);
    AddressToPayLoad(currentAddress);
}

bool GetFlashPageTest::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    for (int i = start; i < end; ++i) {
        // Compares by offset within the data: offset 300 must hold 300 & 0xFF, which is 44; the
        // first mismatch fails the message.
        if (quint8(data.at(i)) != quint8(i - start))
            return false;
    }
    return true;
}
