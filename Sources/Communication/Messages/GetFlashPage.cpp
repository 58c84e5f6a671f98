/*
 * One-page flash read: the payload is the four-byte start address, and the 2048-byte reply passes
 * the base's default parse.
 */
#include "Communication/Messages/GetFlashPage.h"

GetFlashPage::GetFlashPage(quint64 serial, FlashAddress start, FlashAddress stop)
    : Message(serial), currentAddress(start), startAddress(start), stopAddress(stop)
{
}

GetFlashPage::~GetFlashPage() = default;

void GetFlashPage::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetFlashPage>"), QByteArrayLiteral("<SndFlashPage>"), 2048);
    // Must follow setQuery, which clears the payload.
    AddressToPayLoad(currentAddress);
}
