/*
 * Checks that DecimalText::appendFixed writes exactly the bytes of QString::number(value, 'f',
 * places). It uses chosen edge cases (signs of zero, binary ties, carries, subnormals, infinities,
 * NaN) and four seeded random runs of 50,000 values each. It also checks that DecimalText::fixed
 * returns -1 for the inputs its integer path refuses. Each table row is first checked against
 * QString itself, so a row can only pass when it states QString's own behaviour.
 */
#include "Datalayer/Exporters/DecimalText.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

// Export cells as bytes: every text must be exactly what QString::number(value, 'f', places) gives,
// since exported files stay byte for byte as they were.
class tst_DecimalText : public QObject
{
    Q_OBJECT
private slots:
    void likeQString_data();
    void likeQString();
    void randomValuesLikeQString_data();
    void randomValuesLikeQString();
    void integerPathRefusesWhatItCannotHold_data();
    void integerPathRefusesWhatItCannotHold();
};

void tst_DecimalText::likeQString_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("places");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << 0.0 << 4 << QByteArray("0.0000");
    QTest::newRow("negative zero has no sign") << -0.0 << 4 << QByteArray("0.0000");
    QTest::newRow("negative rounding to zero keeps its sign") << -0.00004 << 4 << QByteArray("-0.0000");
    // 294.90625 is stored exactly. Scaled by 10^4 it is 2949062.5, a true tie, and QString rounds
    // it up to .9063.
    QTest::newRow("binary tie rounds away from zero") << 294.90625 << 4 << QByteArray("294.9063");
    QTest::newRow("negative binary tie rounds away from zero") << -97.53125 << 4 << QByteArray("-97.5313");
    QTest::newRow("half at no places rounds up") << 0.5 << 0 << QByteArray("1");
    QTest::newRow("negative half at no places") << -0.5 << 0 << QByteArray("-1");
    QTest::newRow("negative below half at no places") << -0.4 << 0 << QByteArray("-0");
    QTest::newRow("just above a decimal half") << 0.99995 << 4 << QByteArray("1.0000");
    QTest::newRow("carry into the integer part") << 9.99995 << 4 << QByteArray("10.0000");
    QTest::newRow("stored just above a decimal half") << 1.00005 << 4 << QByteArray("1.0001");
    QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min() << 4 << QByteArray("0.0000");
    QTest::newRow("large integer") << 123456789012345.0 << 2 << QByteArray("123456789012345.00");
    QTest::newRow("above the integer path") << 1e20 << 4 << QByteArray("100000000000000000000.0000");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 4 << QByteArray("inf");
    QTest::newRow("negative infinity") << -std::numeric_limits<double>::infinity() << 4 << QByteArray("-inf");
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 4 << QByteArray("nan");
    QTest::newRow("nine places") << 1.0 / 3 << 9 << QByteArray("0.333333333");
    // The integer path takes at most nine places (see the refused "too many places" row), so this
    // row checks the other route.
    QTest::newRow("ten places go through QString") << 1.0 / 3 << 10 << QByteArray("0.3333333333");
}

void tst_DecimalText::likeQString()
{
    QFETCH(double, value);
    QFETCH(int, places);
    QFETCH(QByteArray, text);
    // Checks the row against QString before checking appendFixed.
    QCOMPARE(QString::number(value, 'f', places).toUtf8(), text);
    // The output starts with "x", so the comparison also shows that appendFixed appends and keeps
    // existing bytes.
    QByteArray out("x");
    DecimalText::appendFixed(out, value, places);
    QCOMPARE(out, "x" + text);
}

void tst_DecimalText::randomValuesLikeQString_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("sensor range, 4 places") << 0;
    QTest::newRow("binary fractions, where ties lie") << 1;
    QTest::newRow("any bit pattern, any places") << 2;
    QTest::newRow("any magnitude") << 3;
}

void tst_DecimalText::randomValuesLikeQString()
{
    QFETCH(int, kind);
    // The seed is fixed per kind, so a reported failure repeats with the same value on every run.
    QRandomGenerator rng(quint32(17 + kind));
    for (int i = 0; i < 50000; ++i) {
        double value = 0;
        int places = 4;
        switch (kind) {
        // Uniform values in [-2000, 2000) at four places.
        case 0: value = rng.generateDouble() * 4000.0 - 2000.0; break;
        // Multiples of 1/512 in [-97656.25, 97656.25). Every multiple of 1/32 is a tie at four
        // places: for example, 0.03125 scales by 10^4 to 312.5.
        case 1: value = double(qint64(rng.bounded(100000000)) - 50000000) / 512.0; break;
        case 2: {
            const quint64 bits = rng.generate64();
            // The raw 64 bits become the double, so NaNs, infinities, subnormals and huge values
            // all occur, at 0 to 9 places.
            std::memcpy(&value, &bits, sizeof value);
            places = int(rng.bounded(10));
            break;
        }
        default:
            // The top 53 random bits form an integer mantissa scaled by 2^e with e from -100 to
            // 29. Nonzero magnitudes therefore run from 2^-100 to just under 2^82.
            value = std::ldexp(double(rng.generate64() >> 11), int(rng.bounded(130)) - 100);
            value = rng.bounded(2) ? value : -value;
            places = int(rng.bounded(10));
            break;
        }
        QByteArray out;
        DecimalText::appendFixed(out, value, places);
        const QByteArray expected = QString::number(value, 'f', places).toUtf8();
        // Stops at the first mismatch. It prints the value with 17 significant digits, which is
        // enough to rebuild the same double.
        if (out != expected)
            QFAIL(qPrintable(QStringLiteral("%1 at %2 places: %3, QString gives %4")
                                     .arg(value, 0, 'g', 17)
                                     .arg(places)
                                     .arg(QString::fromUtf8(out), QString::fromUtf8(expected))));
    }
}

void tst_DecimalText::integerPathRefusesWhatItCannotHold_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("places");
    QTest::newRow("not finite") << std::numeric_limits<double>::infinity() << 2;
    QTest::newRow("too many places") << 1.5 << 10;
    QTest::newRow("negative places") << 1.5 << -1;
    // Scaled by 10^4, 1e14 reaches 10^18, which the integer path must refuse.
    QTest::newRow("scaled value above 10^18") << 1e14 << 4;
}

void tst_DecimalText::integerPathRefusesWhatItCannotHold()
{
    QFETCH(double, value);
    QFETCH(int, places);
    char text[32];
    // Every row must make fixed() refuse with -1. The 32-byte buffer is only written on success.
    QCOMPARE(DecimalText::fixed(value, places, text), -1);
}

QTEST_APPLESS_MAIN(tst_DecimalText)
#include "tst_decimaltext.moc"
