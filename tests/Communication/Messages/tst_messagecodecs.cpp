// Big-endian field readers and writers, flash-address payloads and the CRC check of the
// flash structures.

#include "Communication/Messages/Message.h"
#include "Datalayer/FlashAddress.h"
#include "ProbeMessage.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {
// Indexes both readWith's switch and the widths table in readers(), so the order U8 to U64 must
// stay in step with widths {1, 2, 4, 5, 8}.
enum Reader { U8, U16, U32, U40, U64 };

// Calls the Message reader that a data row picks, with index passed by reference so the caller
// sees how far it moved. Any reader value past U40 falls to parseUInt64 and reads eight bytes.
quint64 readWith(int reader, const QByteArray& data, quint64& index, bool* ok)
{
    switch (reader) {
    case U8: return Message::parseUInt8(data, index, ok);
    case U16: return Message::parseUInt16(data, index, ok);
    case U32: return Message::parseUInt32(data, index, ok);
    case U40: return Message::parseUnsigned5Bytes(data, index, ok);
    default: return Message::parseUInt64(data, index, ok);
    }
}

// CRC-16/ARC of the bytes, high byte first, appended.
QByteArray withCrc(const QByteArray& bytes, bool lowByteFirst = false)
{
    // Reflected bitwise form: each byte is XORed into the low end and shifted out eight times,
    // XORing 0xA001 whenever the dropped bit was 1. The start value 0 is what the expected values
    // in crc_data assume.
    quint16 crc = 0;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    // The lowByteFirst order builds the stream for the "CRC stored low byte first" row, which
    // checkCRC must reject.
    const char hi = char(crc >> 8), lo = char(crc & 0xFF);
    return bytes + (lowByteFirst ? QByteArray{&lo, 1} + hi : QByteArray{&hi, 1} + lo);
}
} // namespace

// Table-driven Qt test: each _data slot adds rows whose columns the slot of the same name fetches
// by name, and each row runs as a separate case.
class tst_MessageCodecs : public QObject
{
    Q_OBJECT

private slots:
    // Turns off debug output of every logging category for the whole run, including the many rows
    // whose reads fail.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")); }

    void readers_data();
    void readers();
    void scalarValue_data();
    void scalarValue();
    void firmwareText_data();
    void firmwareText();
    void writers();
    void addressPayloads();
    void crc_data();
    void crc();
};

void tst_MessageCodecs::readers_data()
{
    QTest::addColumn<int>("reader");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint64>("index");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint64>("value");

    // Nine bytes at indexes 0 to 8; the rows place each read so that it either ends exactly on the
    // last byte or overruns by one or more.
    const QByteArray bytes = QByteArray::fromHex("123456789abcdef011");
    QTest::newRow("uint8 at the last byte") << int(U8) << bytes << quint64(8) << true << quint64(0x11);
    QTest::newRow("uint8 past the end") << int(U8) << bytes << quint64(9) << false << quint64(0);
    // A two-byte read at index 8 needs bytes 8 and 9, and only byte 8 exists.
    QTest::newRow("uint16 with one byte left") << int(U16) << bytes << quint64(8) << false << quint64(0);
    QTest::newRow("uint16 most significant first") << int(U16) << bytes << quint64(0) << true
                                                   << quint64(0x1234);
    QTest::newRow("uint32 12 34 56 78") << int(U32) << bytes << quint64(0) << true
                                        << quint64(0x12345678);
    // Index 6 plus 4 bytes needs indexes up to 9, one past the last.
    QTest::newRow("uint32 one byte short") << int(U32) << bytes << quint64(6) << false << quint64(0);
    // From index 4 the bytes are 9a bc de f0 11, giving 0x9abcdef011 and ending on the last byte.
    QTest::newRow("5 bytes are 40 bits") << int(U40) << bytes << quint64(4) << true
                                         << Q_UINT64_C(0x9abcdef011);
    QTest::newRow("uint64 first byte most significant") << int(U64) << bytes << quint64(1) << true
                                                        << Q_UINT64_C(0x3456789abcdef011);
    QTest::newRow("uint64 of an empty array") << int(U64) << QByteArray() << quint64(0) << false
                                              << quint64(0);
    // Index ~0 - 1 plus a width of 2 wraps to 0, so a bound check written as index + width <= size
    // would pass; the row expects the read to fail.
    QTest::newRow("an index near 2^64 does not wrap") << int(U16) << bytes
                                                       << (~quint64(0) - 1) << false << quint64(0);
}

void tst_MessageCodecs::readers()
{
    QFETCH(int, reader);
    QFETCH(QByteArray, data);
    QFETCH(quint64, index);
    QFETCH(bool, ok);
    QFETCH(quint64, value);

    // Bytes each reader consumes, in enum order.
    static const int widths[] = {1, 2, 4, 5, 8};
    quint64 at = index;
    // Starts opposite to the expected flag, so the check proves the reader writes ok on success
    // and on failure alike.
    bool read = !ok;
    QCOMPARE(readWith(reader, data, at, &read), value);
    QCOMPARE(read, ok);
    // A successful read advances by its width; a failed one leaves the index where it was.
    QCOMPARE(at, ok ? index + quint64(widths[reader]) : index);

    // The same read with no ok pointer must give the same value; at is reset because the first
    // call moved it.
    at = index; // ok is optional
    QCOMPARE(readWith(reader, data, at, nullptr), value);
}

void tst_MessageCodecs::scalarValue_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("advance");
    QTest::addColumn<bool>("ok");

    // Rows narrower than eight read only their first width bytes of this array.
    const QByteArray ones = QByteArray(8, char(0xFF));
    // FF FE is -2 as a signed 16-bit value, and -2 * 0.5 = -1; read unsigned it is 65534, giving
    // 32767.
    QTest::newRow("FF FE signed times 0.5") << 2 << true << 0.5 << QByteArray::fromHex("fffe")
                                            << -1.0 << 2 << true;
    QTest::newRow("FF FE unsigned times 0.5") << 2 << false << 0.5 << QByteArray::fromHex("fffe")
                                              << 65534 * 0.5 << 2 << true;
    QTest::newRow("width 1 signed 0x80") << 1 << true << 1.0 << QByteArray::fromHex("80") << -128.0
                                         << 1 << true;
    QTest::newRow("width 4 signed") << 4 << true << 2.0 << QByteArray::fromHex("fffffffe") << -4.0
                                    << 4 << true;
    // Five 0xFF bytes read signed give -1, so the 40-bit field must be sign-extended from bit 39.
    QTest::newRow("width 5 signed all ones") << 5 << true << 1.0 << ones << -1.0 << 5 << true;
    QTest::newRow("width 5 unsigned all ones") << 5 << false << 1.0 << ones
                                               << double((Q_UINT64_C(1) << 40) - 1) << 5 << true;
    // With bit 39 clear, the value stays positive at 2^39 - 1.
    QTest::newRow("width 5 signed, bit 39 clear") << 5 << true << 1.0
                                                  << QByteArray::fromHex("7fffffffff")
                                                  << double((Q_UINT64_C(1) << 39) - 1) << 5 << true;
    QTest::newRow("width 8 signed all ones") << 8 << true << 1.0 << ones << -1.0 << 8 << true;
    // Widths other than 1, 2, 4, 5 and 8 must give 0, leave the index at 0 and leave ok at its
    // start value.
    QTest::newRow("width 3 is no field width") << 3 << true << 1.0 << ones << 0.0 << 0 << true;
    QTest::newRow("width 0 is no field width") << 0 << false << 1.0 << ones << 0.0 << 0 << true;
    // Two bytes for a four-byte field: value 0, no advance, and ok cleared.
    QTest::newRow("short read") << 4 << true << 1.0 << QByteArray::fromHex("ffff") << 0.0 << 0
                                << false;
}

void tst_MessageCodecs::scalarValue()
{
    QFETCH(int, width);
    QFETCH(bool, isSigned);
    QFETCH(double, scale);
    QFETCH(QByteArray, data);
    QFETCH(double, value);
    QFETCH(int, advance);
    QFETCH(bool, ok);

    quint64 index = 0;
    bool read = true; // an unknown width must leave it as it was
    QCOMPARE(Message::parseScalarValue(quint8(width), isSigned, scale, data, index, &read), value);
    QCOMPARE(index, quint64(advance));
    QCOMPARE(read, ok);
}

void tst_MessageCodecs::firmwareText_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint64>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");

    // The firmware field is sixteen bytes; the text ends at the sixteenth byte or at the first
    // NUL.
    QTest::newRow("sixteen characters without NUL") << QByteArray("180926000000M1QE") << quint64(0)
                                                    << QStringLiteral("180926000000M1QE") << true;
    // The explicit length of 16 is needed because the literal holds NULs, and the constructor
    // without a length would stop at the first one.
    QTest::newRow("cut at the first NUL") << QByteArray("ABC\0DEFGHIJKLMN\0", 16) << quint64(0)
                                          << QStringLiteral("ABC") << true;
    // QCOMPARE treats a null and an empty QString as equal, while the isNull check below still
    // demands a non-null result.
    QTest::newRow("NUL first gives an empty text") << QByteArray(16, '\0') << quint64(0) << QString()
                                                   << true;
    // Bytes e9 and ff must come out as U+00E9 and U+00FF, so each byte is decoded as Latin-1 and
    // not as UTF-8.
    QTest::newRow("Latin-1 bytes") << QByteArray("x\xe9\xff", 3) + QByteArray(13, '\0') << quint64(0)
                                   << QStringLiteral("x\u00e9\u00ff") << true;
    QTest::newRow("at an index") << QByteArray("..190101120000M1QE") << quint64(2)
                                 << QStringLiteral("190101120000M1QE") << true;
    // Fifteen bytes fail the read, and the result is "-" with the index left unmoved.
    QTest::newRow("fifteen bytes are too few") << QByteArray("190101120000M1Q") << quint64(0)
                                               << QStringLiteral("-") << false;
}

void tst_MessageCodecs::firmwareText()
{
    QFETCH(QByteArray, data);
    QFETCH(quint64, index);
    QFETCH(QString, text);
    QFETCH(bool, ok);

    quint64 at = index;
    bool read = !ok;
    const QString got = Message::parseFirmware(data, at, &read);
    QCOMPARE(got, text);
    // The returned text is never null, whether the field is empty or the read fails.
    QCOMPARE(got.isNull(), false);
    QCOMPARE(read, ok);
    QCOMPARE(at, ok ? index + 16 : index);
}

void tst_MessageCodecs::writers()
{
    ProbeMessage m(1);
    // Each compose call writes at index and moves it past the bytes it wrote.
    int index = 0;
    m.composeUInt16(0x1234, index);
    QCOMPARE(m.payloadBytes(), QByteArray::fromHex("1234"));
    QCOMPARE(index, 2);
    m.composeUInt8(0xAB, index);
    // Appends ab, then de ad be ef, then 1 as seven zero bytes and 01: 2 + 1 + 4 + 8 = 15 bytes.
    m.composeUInt32(0xDEADBEEF, index);
    m.composeUInt64(1, index);
    QCOMPARE(m.payloadBytes(), QByteArray::fromHex("1234abdeadbeef0000000000000001"));
    QCOMPARE(index, 15);

    // Rewriting in place keeps the length; a write past the end fills the gap with zeros.
    index = 1;
    // At index 1 this overwrites 34 ab with ff ff, and byte 3 (de) is untouched.
    m.composeUInt16(0xFFFF, index);
    QCOMPARE(m.payloadBytes().left(4), QByteArray::fromHex("12ffffde"));
    QCOMPARE(m.payloadBytes().size(), 15);
    // Index 17 is two bytes past the 15-byte end, so bytes 15 and 16 become zero and 07 lands at
    // 17.
    index = 17;
    m.composeUInt8(7, index);
    QCOMPARE(m.payloadBytes().mid(15), QByteArray::fromHex("000007"));
    QCOMPARE(index, 18);
}

void tst_MessageCodecs::addressPayloads()
{
    ProbeMessage m(1);
    // Preset so that the check proves AddressToPayLoad replaces the payload and does not append to
    // it.
    m.payload = "stale";
    // This address encodes as 01, then 300 as big-endian 01 2c, then 05: four bytes in all.
    const FlashAddress start(1, 300, 5);
    const FlashAddress stop(1, 301, 0);
    m.AddressToPayLoad(start);
    QCOMPARE(m.payloadBytes(), QByteArray::fromHex("01012c05"));
    // The two four-byte encodings are written back to back, again replacing the earlier payload.
    m.AddressRangeToPayLoad(start, stop);
    QCOMPARE(m.payloadBytes(), QByteArray::fromHex("01012c0501012d00"));
    // 4095 is 0x0fff and 63 is 0x3f, so the middle value fills twelve bits of its two bytes.
    m.AddressToPayLoad(FlashAddress(0, 4095, 63));
    QCOMPARE(m.payloadBytes(), QByteArray::fromHex("000fff3f"));
}

void tst_MessageCodecs::crc_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("matches");

    const QByteArray covered("123456789"); // CRC-16/ARC check value 0xBB3D
    // The stored CRC follows the covered bytes, high byte first.
    QTest::newRow("standard check value") << covered + QByteArray::fromHex("bb3d") << quint64(0) << 9
                                          << true;
    // The CRC's two bytes are the last in the stream, so checkCRC must read offset + length and
    // the byte after it with nothing to spare.
    QTest::newRow("buffer ends right after the CRC") << "head" + withCrc("payload") << quint64(4)
                                                     << 7 << true;
    // Dropping the low CRC byte puts the stored CRC one byte past the end, which must count as a
    // mismatch.
    QTest::newRow("last CRC byte missing") << ("head" + withCrc("payload")).chopped(1) << quint64(4)
                                           << 7 << false;
    QTest::newRow("CRC stored low byte first") << withCrc("payload", true) << quint64(0) << 7
                                               << false;
    // Changes the first covered byte from 'p' to 'P' after the CRC has been computed.
    QTest::newRow("one covered byte changed") << withCrc("payload").replace(0, 1, "P") << quint64(0)
                                              << 7 << false;
    // Offset 100 lies past the nine-byte stream.
    QTest::newRow("offset beyond the stream") << withCrc("payload") << quint64(100) << 0 << false;
    // A length of 0 covers no bytes, so the computed CRC keeps its start value 0, which matches
    // the two zero bytes.
    QTest::newRow("empty run: CRC 0") << QByteArray(2, '\0') << quint64(0) << 0 << true;
    // An offset of 70000 needs more than 16 bits; cut to 16 bits it would become 4464.
    const QByteArray far = QByteArray(70000, 'x') + withCrc("record");
    QTest::newRow("offset beyond 65535") << far << quint64(70000) << 6 << true;
}

void tst_MessageCodecs::crc()
{
    QFETCH(QByteArray, stream);
    QFETCH(quint64, offset);
    QFETCH(int, length);
    QFETCH(bool, matches);
    // The length goes in as quint16 while the offset stays 64-bit.
    QCOMPARE(ProbeMessage::checkCRC(stream, offset, quint16(length)), matches);
}

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_MessageCodecs)
#include "tst_messagecodecs.moc"
