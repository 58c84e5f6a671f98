/*
 * Checks FlashAddress, a flash position given as unit (lun), block and page, under a layout of 2
 * units, each of 4096 blocks of 64 pages. The tests cover validity, where an out-of-range position
 * becomes 0/0/0 and logs one message, and the packed 32-bit form. They also cover the named
 * addresses, the text form, stepping by one page, one block or many pages with wrap-around at the
 * flash end, and pagesTo distances. Each test creates a MessageCapture just before the calls whose
 * logged messages it counts.
 */
#include "Datalayer/FlashAddress.h"
#include "MessageCapture.h"

#include <QtTest>

namespace {
// The message that the tests count for each wrap-around past the last page.
const QString kOverflow = QStringLiteral("Flash address overflow.");

// A plain field triple, so data rows can carry positions and expected results.
struct Position
{
    quint8 lun;
    quint16 block;
    quint8 page;
};

FlashAddress at(const Position& p)
{
    return FlashAddress(p.lun, p.block, p.page);
}

// Puts all three fields and validity into one string, e.g. "1/4095/63", with " invalid" appended.
// One QCOMPARE then checks everything and prints a readable mismatch.
QString describe(const FlashAddress& a)
{
    return QStringLiteral("%1/%2/%3%4")
        .arg(uint(a.getLun()))
        .arg(uint(a.getBlock()))
        .arg(uint(a.getPage()))
        .arg(a.isValid() ? QString() : QStringLiteral(" invalid"));
}
} // namespace

// Needed for QTest::addColumn<Position> and QFETCH to accept the struct.
Q_DECLARE_METATYPE(Position)

class tst_FlashAddress : public QObject
{
    Q_OBJECT
private slots:
    void construction_data();
    void construction();
    void packedForm_data();
    void packedForm();
    void namedAddresses();
    void textForm();

    void step_data();
    void step();
    void manyPagesEqualSingleSteps_data();
    void manyPagesEqualSingleSteps();

    void pagesTo_data();
    void pagesTo();
};

void tst_FlashAddress::construction_data()
{
    QTest::addColumn<Position>("given");
    QTest::addColumn<bool>("valid");
    QTest::newRow("first page") << Position{0, 0, 0} << true;
    // The highest valid value of each field: unit 1, block 4095, page 63.
    QTest::newRow("last page of the flash") << Position{1, 4095, 63} << true;
    QTest::newRow("unit 2 is beyond the flash") << Position{2, 0, 0} << false;
    QTest::newRow("block 4096 is beyond the unit") << Position{0, 4096, 0} << false;
    QTest::newRow("page 64 is beyond the block") << Position{0, 0, 64} << false;
    // Every field at the maximum of its type, all out of range at once.
    QTest::newRow("all fields at their maximum") << Position{255, 65535, 255} << false;
}

void tst_FlashAddress::construction()
{
    QFETCH(Position, given);
    QFETCH(bool, valid);

    MessageCapture log;
    const FlashAddress address = at(given);
    QCOMPARE(address.isValid(), valid);
    // Any invalid input leaves 0/0/0, not a clamped value.
    const Position expected = valid ? given : Position{0, 0, 0};
    QCOMPARE(address.getLun(), expected.lun);
    QCOMPARE(address.getBlock(), expected.block);
    QCOMPARE(address.getPage(), expected.page);
    // A valid address logs nothing; an invalid one logs exactly one message, compared word for
    // word.
    QCOMPARE(log.messages.size(), valid ? 0 : 1);
    if (!valid) {
        QCOMPARE(log.messages.first(),
                 QStringLiteral("Tried to initalize FlashAddress from invalid address (lun,block,page):  %1 , %2 , %3")
                     .arg(uint(given.lun))
                     .arg(uint(given.block))
                     .arg(uint(given.page)));
    }

    // The packed constructor validates the same way.
    const quint32 packed = (quint32(given.lun) << 24) | (quint32(given.block) << 8) | given.page;
    const FlashAddress fromPacked(packed);
    QCOMPARE(describe(fromPacked), describe(address));

    // Re-initialising an address validates again.
    FlashAddress reused(0, 3, 7);
    // reused starts valid at 0/3/7, so an invalid input must also clear earlier values.
    reused.InitAddress(given.lun, given.block, given.page);
    QCOMPARE(describe(reused), describe(address));
}

void tst_FlashAddress::packedForm_data()
{
    QTest::addColumn<quint32>("packed");
    QTest::addColumn<Position>("position");
    QTest::newRow("0x00000300 is the data start") << quint32(0x00000300) << Position{0, 3, 0};
    QTest::newRow("0x010FFF3F is the last page") << quint32(0x010FFF3F) << Position{1, 4095, 63};
    // Block 0x12A spans the two middle bytes while page 5 sits in the low byte.
    QTest::newRow("block and page bytes apart") << quint32(0x00012A05) << Position{0, 0x12A, 5};
}

void tst_FlashAddress::packedForm()
{
    QFETCH(quint32, packed);
    QFETCH(Position, position);
    const FlashAddress address(packed);
    QVERIFY(address.isValid());
    QCOMPARE(address.getLun(), position.lun);
    QCOMPARE(address.getBlock(), position.block);
    QCOMPARE(address.getPage(), position.page);
    QCOMPARE(at(position).toQuint32(), packed);
}

void tst_FlashAddress::namedAddresses()
{
    // The table, the log and the data start at blocks 1, 2 and 3 of unit 0, each at page 0.
    QCOMPARE(FlashAddress::MeasurementTableAddress().toQuint32(), quint32(0x00000100));
    QCOMPARE(FlashAddress::LogMessagesAddress().toQuint32(), quint32(0x00000200));
    QCOMPARE(FlashAddress::DataStartAddress().toQuint32(), quint32(0x00000300));
    // The last block's first page, while FlashEndAddress is its last page.
    QCOMPARE(FlashAddress::FlashEndBlock().toQuint32(), quint32(0x010FFF00));
    QCOMPARE(FlashAddress::FlashEndAddress().toQuint32(), quint32(0x010FFF3F));
    QVERIFY(FlashAddress::FlashEndAddress().isValid());
    // Packed values order by position in the flash.
    QVERIFY(FlashAddress::DataStartAddress().toQuint32() < FlashAddress(0, 4095, 63).toQuint32());
    QVERIFY(FlashAddress(0, 4095, 63).toQuint32() < FlashAddress(1, 0, 0).toQuint32());
}

void tst_FlashAddress::textForm()
{
    // The QString conversion and toString produce the same text.
    QCOMPARE(QString(FlashAddress(0, 3, 12)), QStringLiteral("Lun:0 Block: 3 Page: 12"));
    QCOMPARE(FlashAddress(1, 4095, 63).toString(), QStringLiteral("Lun:1 Block: 4095 Page: 63"));
    // As the messages log it.
    MessageCapture log;
    // noquote keeps the text free of quotes, so the line matches exactly.
    qDebug().noquote() << "upload from" << FlashAddress::DataStartAddress();
    QCOMPARE(log.messages, QStringList{QStringLiteral("upload from Lun:0 Block: 3 Page: 0")});
}

void tst_FlashAddress::step_data()
{
    QTest::addColumn<Position>("start");
    QTest::addColumn<QString>("step");
    QTest::addColumn<Position>("expected");
    QTest::addColumn<bool>("overflow");

    QTest::newRow("page within the block") << Position{0, 7, 10} << "page" << Position{0, 7, 11} << false;
    QTest::newRow("page across the block end") << Position{0, 0, 63} << "page" << Position{0, 1, 0} << false;
    QTest::newRow("page across the unit end") << Position{0, 4095, 63} << "page" << Position{1, 0, 0} << false;
    // Past 1/4095/63 the address wraps to the first page and logs the overflow once.
    QTest::newRow("page across the flash end wraps")
        << Position{1, 4095, 63} << "page" << Position{0, 0, 0} << true;
    QTest::newRow("block keeps the page") << Position{0, 10, 33} << "block" << Position{0, 11, 33} << false;
    // Stepping a block past block 4095 moves to block 0 of the next unit with the page kept.
    QTest::newRow("block across the unit end")
        << Position{0, 4095, 17} << "block" << Position{1, 0, 17} << false;
    QTest::newRow("block across the flash end wraps")
        << Position{1, 4095, 5} << "block" << Position{0, 0, 5} << true;
    QTest::newRow("zero pages leave the address") << Position{1, 4095, 63} << "0 pages" << Position{1, 4095, 63} << false;
    // A count of zero or below leaves the address as it is and logs nothing.
    QTest::newRow("negative pages leave the address") << Position{0, 5, 5} << "-5 pages" << Position{0, 5, 5} << false;
    // 64 pages fill block 3 and reach 0/4/0; the 65th gives 0/4/1.
    QTest::newRow("65 pages across a block end") << Position{0, 3, 0} << "65 pages" << Position{0, 4, 1} << false;
    // 1/4095/62 → 1/4095/63 → wrap to 0/0/0 → 0/0/1, with one overflow message.
    QTest::newRow("3 pages across the flash end")
        << Position{1, 4095, 62} << "3 pages" << Position{0, 0, 1} << true;
}

void tst_FlashAddress::step()
{
    QFETCH(Position, start);
    QFETCH(QString, step);
    QFETCH(Position, expected);
    QFETCH(bool, overflow);

    FlashAddress address = at(start);
    MessageCapture log;
    if (step == QLatin1String("page"))
        address.incrementAddressByOnePage();
    else if (step == QLatin1String("block"))
        address.incrementAddressByOneBlock();
    else
        address.incrementAddressByPage(step.section(QLatin1Char(' '), 0, 0).toInt());

    QCOMPARE(describe(address), describe(at(expected)));
    QCOMPARE(log.count(kOverflow), overflow ? 1 : 0);
    // No row may log anything other than the overflow message.
    QCOMPARE(log.messages.size(), log.count(kOverflow));
}

void tst_FlashAddress::manyPagesEqualSingleSteps_data()
{
    QTest::addColumn<Position>("start");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("overflows");
    // 262144 = 4096 × 64, one unit's pages, which takes 0/3/0 to 1/3/0 with no wrap.
    QTest::newRow("a unit's worth from the data start") << Position{0, 3, 0} << 262144 << 0;
    // 524288 pages make the whole flash, so one more than that wraps once and lands on 0/3/1.
    QTest::newRow("the whole flash plus one wraps once") << Position{0, 3, 0} << 524289 << 1;
    QTest::newRow("three times round the flash") << Position{1, 100, 20} << 3 * 524288 + 7 << 3;
}

void tst_FlashAddress::manyPagesEqualSingleSteps()
{
    QFETCH(Position, start);
    QFETCH(int, pages);
    QFETCH(int, overflows);

    FlashAddress stepped = at(start);
    FlashAddress jumped = at(start);
    MessageCapture log;
    // Single steps serve as the reference; the last row makes 1572871 calls.
    for (int i = 0; i < pages; ++i)
        stepped.incrementAddressByOnePage();
    const int steppedOverflows = log.count(kOverflow);
    jumped.incrementAddressByPage(pages);
    QCOMPARE(describe(jumped), describe(stepped));
    QCOMPARE(steppedOverflows, overflows);
    // The jump logs the same number of overflow messages as the single steps, so the total
    // doubles.
    QCOMPARE(log.count(kOverflow), 2 * overflows);
    // Without a wrap the distance is the number of steps.
    if (overflows == 0)
        QCOMPARE(at(start).pagesTo(jumped), quint32(pages));
}

void tst_FlashAddress::pagesTo_data()
{
    QTest::addColumn<Position>("a");
    QTest::addColumn<Position>("b");
    QTest::addColumn<quint32>("pages");
    QTest::newRow("across a block end") << Position{0, 1, 63} << Position{0, 2, 0} << quint32(1);
    // Flat page indexes 3 × 64 = 192 and 524287 give 524287 − 192 = 524095.
    QTest::newRow("data start to the flash end") << Position{0, 3, 0} << Position{1, 4095, 63} << quint32(524095);
    QTest::newRow("an address to itself") << Position{1, 17, 9} << Position{1, 17, 9} << quint32(0);
    // Flat indexes 9 × 64 + 1 = 577 and 8 × 64 + 60 = 572 give 5, whichever field is smaller.
    QTest::newRow("smaller page, larger block") << Position{0, 9, 1} << Position{0, 8, 60} << quint32(5);
    QTest::newRow("across the unit end") << Position{0, 4095, 63} << Position{1, 0, 0} << quint32(1);
    QTest::newRow("whole flash") << Position{0, 0, 0} << Position{1, 4095, 63} << quint32(524287);
}

void tst_FlashAddress::pagesTo()
{
    QFETCH(Position, a);
    QFETCH(Position, b);
    QFETCH(quint32, pages);
    // The distance is expected in both directions, so its sign never shows.
    QCOMPARE(at(a).pagesTo(at(b)), pages);
    QCOMPARE(at(b).pagesTo(at(a)), pages);
}

QTEST_GUILESS_MAIN(tst_FlashAddress)
#include "tst_flashaddress.moc"
