/*
 * Checks two CorvenHelper lookups made with no device list loaded: the absolute page number of a
 * flash address, and the label, firmware and revision reported for a serial.
 */
#include "CorvenHelper.h"
#include "Datalayer/FlashAddress.h"

#include <QtTest>

// Device lookups by serial without a device list, and linear flash page numbers.
class tst_CorvenHelperDevices : public QObject
{
    Q_OBJECT
private slots:
    void pageNumbers_data();
    void pageNumbers();
    void unknownSerial_data();
    void unknownSerial();
};

void tst_CorvenHelperDevices::pageNumbers_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("page");
    QTest::addColumn<quint32>("number");
    // The differences between rows give the layout: one page adds 1, one block adds 64 and one
    // unit adds 262144, which is 4096 blocks of 64 pages.
    QTest::newRow("first page") << 0 << 0 << 0 << 262209u;
    QTest::newRow("next page") << 0 << 0 << 1 << 262210u;
    QTest::newRow("next block") << 0 << 1 << 0 << 262273u;
    QTest::newRow("next unit") << 1 << 0 << 0 << 524353u;
    // Worked: 262209 + 4095 × 64 + 63 = 524352, one below the first page of unit 1.
    QTest::newRow("last page of unit 0 precedes unit 1") << 0 << 4095 << 63 << 524352u;
}

void tst_CorvenHelperDevices::pageNumbers()
{
    QFETCH(int, unit);
    QFETCH(int, block);
    QFETCH(int, page);
    QFETCH(quint32, number);
    QCOMPARE(CorvenHelper::getAbsolutePagesNumberFromAddress(FlashAddress(quint8(unit), quint16(block), quint8(page))),
             number);
}

void tst_CorvenHelperDevices::unknownSerial_data()
{
    QTest::addColumn<QString>("serialText");
    QTest::addColumn<QString>("label");
    // The text is read as hexadecimal, and the label is the serial in lower-case hex without
    // leading zeros; text that is not hex gives serial 0.
    QTest::newRow("lower-case hex") << "1a2b" << "1a2b";
    QTest::newRow("upper-case hex reads the same serial") << "1A2B" << "1a2b";
    QTest::newRow("leading zeros dropped") << "00ff" << "ff";
    QTest::newRow("not hexadecimal reads as 0") << "xyz" << "0";
    QTest::newRow("largest serial") << "ffffffffffffffff" << "ffffffffffffffff";
}

void tst_CorvenHelperDevices::unknownSerial()
{
    QFETCH(QString, serialText);
    QFETCH(QString, label);
    CorvenHelper* helper = CorvenHelper::getInstance();
    QCOMPARE(helper->getDeviceLabelBySerialString(serialText), label);
    // The label is turned back into a number so the serial-based lookups get the same serial; an
    // unknown serial reports DEVICE_OFFLINE and revision 0.
    const quint64 serial = label.toULongLong(nullptr, 16);
    QCOMPARE(helper->getDeviceLabel(serial), label);
    QCOMPARE(helper->getDeviceFw(serial), QStringLiteral("DEVICE_OFFLINE"));
    QCOMPARE(helper->getDeviceFwRevision(serial), quint64(0));
}

QTEST_GUILESS_MAIN(tst_CorvenHelperDevices)
#include "tst_corvenhelper_devices.moc"
