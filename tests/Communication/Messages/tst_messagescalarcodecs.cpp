#include "Communication/Messages/Message.h"

#include <QtTest>

// The big-endian field readers and the scaled scalar decoding that track samples go through.
class tst_MessageScalarCodecs : public QObject
{
    Q_OBJECT
private slots:
    void readers_data();
    void readers();
    void parseScalarValue_data();
    void parseScalarValue();
    void unsupportedWidthLeavesFlagAndIndex();
};

void tst_MessageScalarCodecs::readers_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint64>("start");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<quint64>("end");

    QTest::newRow("uint8") << 1 << QByteArray::fromHex("ff") << quint64(0) << true << quint64(0xff) << quint64(1);
    QTest::newRow("uint16 with one byte left keeps the index")
        << 2 << QByteArray::fromHex("0012") << quint64(1) << false << quint64(0) << quint64(1);
    QTest::newRow("uint32 12 34 56 78") << 4 << QByteArray::fromHex("12345678") << quint64(0) << true
                                        << quint64(0x12345678) << quint64(4);
    QTest::newRow("five bytes") << 5 << QByteArray::fromHex("00ffffffffff") << quint64(1) << true
                                << quint64(0xffffffffffULL) << quint64(6);
    QTest::newRow("uint64 at an offset") << 8 << QByteArray::fromHex("aa0102030405060708") << quint64(1)
                                         << true << quint64(0x0102030405060708ULL) << quint64(9);
    QTest::newRow("index beyond the data") << 1 << QByteArray::fromHex("01") << quint64(5) << false
                                           << quint64(0) << quint64(5);
    QTest::newRow("index near the 64-bit limit") << 8 << QByteArray::fromHex("0102030405060708")
                                                 << quint64(0xFFFFFFFFFFFFFFFCULL) << false << quint64(0)
                                                 << quint64(0xFFFFFFFFFFFFFFFCULL);
}

void tst_MessageScalarCodecs::readers()
{
    QFETCH(int, width);
    QFETCH(QByteArray, data);
    QFETCH(quint64, start);
    QFETCH(bool, ok);
    QFETCH(quint64, value);
    QFETCH(quint64, end);

    quint64 index = start;
    bool success = !ok;
    quint64 read = 0;
    switch (width) {
    case 1: read = Message::parseUInt8(data, index, &success); break;
    case 2: read = Message::parseUInt16(data, index, &success); break;
    case 4: read = Message::parseUInt32(data, index, &success); break;
    case 5: read = Message::parseUnsigned5Bytes(data, index, &success); break;
    case 8: read = Message::parseUInt64(data, index, &success); break;
    }
    QCOMPARE(success, ok);
    QCOMPARE(read, value);
    QCOMPARE(index, end);
}

void tst_MessageScalarCodecs::parseScalarValue_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::addColumn<quint64>("end");

    QTest::newRow("FF FE signed times 0.5") << 2 << true << 0.5 << QByteArray::fromHex("fffe") << true << -1.0 << quint64(2);
    QTest::newRow("FF FE unsigned times 0.5") << 2 << false << 0.5 << QByteArray::fromHex("fffe") << true
                                              << 65534 * 0.5 << quint64(2);
    QTest::newRow("one byte signed") << 1 << true << 1.0 << QByteArray::fromHex("80") << true << -128.0 << quint64(1);
    QTest::newRow("four bytes signed") << 4 << true << 2.0 << QByteArray::fromHex("ffffffff") << true << -2.0 << quint64(4);
    QTest::newRow("five bytes signed is sign-extended")
        << 5 << true << 1.0 << QByteArray::fromHex("ffffffffff") << true << -1.0 << quint64(5);
    QTest::newRow("five bytes unsigned") << 5 << false << 1.0 << QByteArray::fromHex("ffffffffff") << true
                                         << 1099511627775.0 << quint64(5);
    QTest::newRow("five bytes signed, positive") << 5 << true << 1.0 << QByteArray::fromHex("7fffffffff")
                                                 << true << 549755813887.0 << quint64(5);
    QTest::newRow("eight bytes signed") << 8 << true << 1.0 << QByteArray::fromHex("fffffffffffffffe") << true
                                        << -2.0 << quint64(8);
    QTest::newRow("short block") << 4 << true << 1.0 << QByteArray::fromHex("010203") << false << 0.0 << quint64(0);
}

void tst_MessageScalarCodecs::parseScalarValue()
{
    QFETCH(int, width);
    QFETCH(bool, isSigned);
    QFETCH(double, scale);
    QFETCH(QByteArray, data);
    QFETCH(bool, ok);
    QFETCH(double, value);
    QFETCH(quint64, end);

    quint64 index = 0;
    bool success = !ok;
    QCOMPARE(Message::parseScalarValue(quint8(width), isSigned, scale, data, index, &success), value);
    QCOMPARE(success, ok);
    QCOMPARE(index, end);
    // The flag is optional.
    index = 0;
    QCOMPARE(Message::parseScalarValue(quint8(width), isSigned, scale, data, index, nullptr), value);
}

void tst_MessageScalarCodecs::unsupportedWidthLeavesFlagAndIndex()
{
    const QByteArray data = QByteArray::fromHex("0102030405060708090a");
    for (int width : {0, 3, 6, 7, 9, 255}) {
        quint64 index = 1;
        bool flag = true;
        QCOMPARE(Message::parseScalarValue(quint8(width), true, 3.0, data, index, &flag), 0.0);
        QCOMPARE(index, quint64(1));
        QVERIFY2(flag, qPrintable(QString::number(width)));
        flag = false;
        Message::parseScalarValue(quint8(width), true, 3.0, data, index, &flag);
        QVERIFY(!flag);
    }
}

QTEST_APPLESS_MAIN(tst_MessageScalarCodecs)
#include "tst_messagescalarcodecs.moc"
