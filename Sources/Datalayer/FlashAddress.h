#pragma once

#include <QString>
#include <QtGlobal>

// A position in a sensor's flash: logical unit, block and page. Built only from values within
// the flash geometry; anything else gives the invalid address 0, 0, 0. Steps wrap from the
// last page of the flash to the first. Compare addresses by their packed form.
class FlashAddress
{
public:
    static constexpr quint8 kMaxLun = 2;
    static constexpr quint16 kMaxBlock = 4096;
    static constexpr quint8 kMaxPage = 64;
    static constexpr quint32 kPagesPerLun = quint32(kMaxBlock) * kMaxPage;
    static constexpr quint32 kPagesTotal = kPagesPerLun * kMaxLun;

    FlashAddress(quint8 lun, quint16 block, quint8 page);
    // Packed form: unit in bits 24 to 31, block in bits 8 to 23, page in bits 0 to 7.
    explicit FlashAddress(quint32 packed);

    static FlashAddress SettingsAddress() { return FlashAddress(0, 0, 0); }
    static FlashAddress MeasurementTableAddress() { return FlashAddress(0, 1, 0); }
    static FlashAddress LogMessagesAddress() { return FlashAddress(0, 2, 0); }
    static FlashAddress DataStartAddress() { return FlashAddress(0, 3, 0); }
    // First page of the last block: the end of a deletion of all data blocks.
    static FlashAddress FlashEndBlock() { return FlashAddress(1, kMaxBlock - 1, 0); }
    static FlashAddress FlashEndAddress() { return FlashAddress(1, kMaxBlock - 1, kMaxPage - 1); }

    void InitAddress(quint8 lun, quint16 block, quint8 page);
    bool isValid() const { return valid; }
    quint8 getLun() const { return lun; }
    quint16 getBlock() const { return block; }
    quint8 getPage() const { return page; }
    quint32 toQuint32() const;

    void incrementAddressByOnePage();
    // n single pages forward; n of 0 or less does nothing.
    void incrementAddressByPage(int n);
    // One block forward, the page kept.
    void incrementAddressByOneBlock();
    // Single-page steps from the smaller to the larger of the two addresses.
    quint32 pagesTo(const FlashAddress& other) const;

    // "Lun:0 Block: 3 Page: 12"
    QString toString() const;
    operator QString() const { return toString(); }

private:
    // Number of the page counted from the start of the flash.
    quint32 pageIndex() const;
    void setPageIndex(quint32 index);

    quint8 lun = 0;
    quint16 block = 0;
    quint8 page = 0;
    bool valid = false;
};
