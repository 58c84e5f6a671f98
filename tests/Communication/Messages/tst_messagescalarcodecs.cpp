/*
 * Checks the big-endian unsigned readers on Message, the width-driven scalar decoder built on
 * them, and the batch decoder in MessageScalarValues, which must give the same doubles. Each
 * reader takes a byte array and an index. On success the index moves past the field; a field that
 * does not fit leaves the index where it was and clears the flag. parseScalarValue picks a reader
 * by width (1, 2, 4, 5 or 8 bytes), sign-extends when asked, multiplies by the scale, and treats
 * the flag as optional. The batch form advances each offset that fits in place and calls back once
 * for it.
 */
#include "Communication/Messages/Message.h"
#include "Communication/Messages/MessageScalarValues.h"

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
    void batchMatchesOneByOne_data();
    void batchMatchesOneByOne();
    void batchLeavesOutFieldsThatDoNotFit();
    void batchOfUnsupportedWidthCallsNothing();
};

// Each row gives the start index and the index expected afterwards. On success the index moves by
// the width: the 8-byte row starts at 1, past a leading 0xaa, and ends at 9. On failure it stays
// at the start.
void tst_MessageScalarCodecs::readers_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint64>("start");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<quint64>("end");

    QTest::newRow("uint8") << 1 << QByteArray::fromHex("ff") << quint64(0) << true << quint64(0xff) << quint64(1);
    // Starting at 1 in two bytes leaves one byte, so the 16-bit read fails, gives 0 and keeps the
    // index at 1.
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
    // 0xFFFFFFFFFFFFFFFC plus 8 wraps to 4 in quint64 arithmetic, which lies inside the data; the
    // row still expects a failed read with the index unchanged.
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
    // The flag starts opposite to the expected outcome, so the comparison shows the reader wrote
    // it rather than left it.
    bool success = !ok;
    quint64 read = 0;
    // Only widths 1, 2, 4, 5 and 8 occur in the rows, so there is no default branch.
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

    // 0xFFFE read as signed 16-bit is -2, and times 0.5 gives -1.0; read unsigned it is 65534,
    // which gives 32767.
    QTest::newRow("FF FE signed times 0.5") << 2 << true << 0.5 << QByteArray::fromHex("fffe") << true << -1.0 << quint64(2);
    QTest::newRow("FF FE unsigned times 0.5") << 2 << false << 0.5 << QByteArray::fromHex("fffe") << true
                                              << 65534 * 0.5 << quint64(2);
    QTest::newRow("one byte signed") << 1 << true << 1.0 << QByteArray::fromHex("80") << true << -128.0 << quint64(1);
    QTest::newRow("four bytes signed") << 4 << true << 2.0 << QByteArray::fromHex("ffffffff") << true << -2.0 << quint64(4);
    // Five bytes of 0xff are 2^40-1 unsigned; the signed read must extend bit 39 to reach -1
    // instead of 1099511627775.
    QTest::newRow("five bytes signed is sign-extended")
        << 5 << true << 1.0 << QByteArray::fromHex("ffffffffff") << true << -1.0 << quint64(5);
    QTest::newRow("five bytes unsigned") << 5 << false << 1.0 << QByteArray::fromHex("ffffffffff") << true
                                         << 1099511627775.0 << quint64(5);
    QTest::newRow("five bytes signed, positive") << 5 << true << 1.0 << QByteArray::fromHex("7fffffffff")
                                                 << true << 549755813887.0 << quint64(5);
    QTest::newRow("eight bytes signed") << 8 << true << 1.0 << QByteArray::fromHex("fffffffffffffffe") << true
                                        << -2.0 << quint64(8);
    // Three bytes for a 4-byte field: the decode fails, returns 0.0 and leaves the index at 0.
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
    // Starts opposite to ok for the same reason as in readers().
    bool success = !ok;
    QCOMPARE(Message::parseScalarValue(quint8(width), isSigned, scale, data, index, &success), value);
    QCOMPARE(success, ok);
    QCOMPARE(index, end);
    // The flag is optional.
    index = 0;
    // The nullptr call must return the same value as the call that passes a flag.
    QCOMPARE(Message::parseScalarValue(quint8(width), isSigned, scale, data, index, nullptr), value);
}

// For widths with no reader the decoder returns 0.0 and touches neither index nor flag. Because
// the flag keeps true in one call and false in the next, it is shown not to be written at all.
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

// Crosses every supported width with both signs and seven byte patterns. The patterns are the
// range edges (zero, one, all ones, signed min and max), a mixed pattern scaled by 0.001 and a
// negative scale, each cut to the width with left().
void tst_MessageScalarCodecs::batchMatchesOneByOne_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QByteArray>("field");

    for (int width : {1, 2, 4, 5, 8}) {
        for (bool isSigned : {false, true}) {
            const char* sign = isSigned ? "signed" : "unsigned";
            const auto row = [&](const char* what, const QByteArray& field, double scale) {
                QTest::addRow("%d bytes %s, %s", width, sign, what) << width << isSigned << scale << field;
            };
            row("zero", QByteArray(width, '\0'), 1.0);
            // Zeros then 0x01 is the value 1 in big-endian; for width 1 the zero prefix is empty.
            row("one", QByteArray(width - 1, '\0') + '\x01', 1.0);
            row("all ones (unsigned max, -1)", QByteArray(width, '\xff'), 1.0);
            // 0x80 followed by zeros is the lowest signed value: -128 for one byte.
            row("top bit alone (signed min)", '\x80' + QByteArray(width - 1, '\0'), 1.0);
            row("below the top bit (signed max)", '\x7f' + QByteArray(width - 1, '\xff'), 1.0);
            row("mixed bytes, scaled", QByteArray::fromHex("a1b2c3d4e5f60718").left(width), 0.001);
            row("negative scale", QByteArray::fromHex("fedcba9876543210").left(width), -2.5);
        }
    }
}

void tst_MessageScalarCodecs::batchMatchesOneByOne()
{
    QFETCH(int, width);
    QFETCH(bool, isSigned);
    QFETCH(double, scale);
    QFETCH(QByteArray, field);

    // The field three times, after a byte of padding, as in a block of records.
    const QByteArray data = '\x55' + field + field + field;
    // Each offset points at one copy past the padding byte; for width 2 they are 1, 3 and 5.
    quint64 offsets[3] = {1, 1 + quint64(width), 1 + 2 * quint64(width)};
    // A slot the callback never writes keeps -7.0.
    QVector<double> batch(3, -7.0);
    int calls = 0;
    // The callback's first argument is the position in the offsets array, which is why it can
    // index batch.
    QVERIFY(MessageScalarValues::parseScalarValues(quint8(width), isSigned, scale, data, offsets, 3, [&](int i, double value) {
        batch[i] = value;
        ++calls;
    }));
    QCOMPARE(calls, 3);
    for (int i = 0; i < 3; ++i) {
        quint64 index = 1 + quint64(i) * quint64(width);
        bool ok = false;
        const double one = Message::parseScalarValue(quint8(width), isSigned, scale, data, index, &ok);
        QVERIFY(ok);
        QCOMPARE(batch.at(i), one); // the same double, bit for bit
        // The batch must advance each offset exactly as far as the one-by-one read moved index,
        // that is by the width.
        QCOMPARE(offsets[i], index);
    }
}

void tst_MessageScalarCodecs::batchLeavesOutFieldsThatDoNotFit()
{
    const QByteArray data = QByteArray::fromHex("00010002000300");
    // In order, out of order, cut off by the end, beyond the end, near the 64-bit limit.
    quint64 offsets[6] = {0, 4, 2, 6, 9, Q_UINT64_C(0xFFFFFFFFFFFFFFFF)};
    QVector<int> seen;
    QVector<double> values;
    // With data 00 01 00 02 00 03 00 and width 2, offsets 0, 4 and 2 read 1, 3 and 2 and each
    // moves on by 2. Offset 6 has one byte left, 9 lies past the end and 2^64-1 would wrap. None
    // of those three calls back or moves, yet the call returns true.
    QVERIFY(MessageScalarValues::parseScalarValues(2, false, 1.0, data, offsets, 6, [&](int i, double value) {
        seen << i;
        values << value;
    }));
    // Callbacks arrive only for the offsets that fit, in array order.
    QCOMPARE(seen, QVector<int>({0, 1, 2}));
    QCOMPARE(values, QVector<double>({1.0, 3.0, 2.0}));
    QCOMPARE(offsets[0], quint64(2));
    QCOMPARE(offsets[1], quint64(6));
    QCOMPARE(offsets[2], quint64(4));
    QCOMPARE(offsets[3], quint64(6));
    QCOMPARE(offsets[4], quint64(9));
    QCOMPARE(offsets[5], Q_UINT64_C(0xFFFFFFFFFFFFFFFF));
}

// An unsupported width makes the batch return false without any callback and with every offset
// untouched.
void tst_MessageScalarCodecs::batchOfUnsupportedWidthCallsNothing()
{
    const QByteArray data = QByteArray::fromHex("0102030405060708090a");
    for (int width : {0, 3, 6, 7, 9, 255}) {
        quint64 offsets[2] = {0, 1};
        int calls = 0;
        QVERIFY(!MessageScalarValues::parseScalarValues(quint8(width), true, 1.0, data, offsets, 2, [&](int, double) { ++calls; }));
        QCOMPARE(calls, 0);
        QCOMPARE(offsets[0], quint64(0));
        QCOMPARE(offsets[1], quint64(1));
    }
}

QTEST_APPLESS_MAIN(tst_MessageScalarCodecs)
#include "tst_messagescalarcodecs.moc"
